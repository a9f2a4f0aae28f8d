#include "player/runtime/command_line.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>
#include <string_view>

namespace pelorine::player {
namespace {

/// ADDR:PORT with an IPv4 address, a bracketed IPv6 address or "localhost", and a port 0-65535
/// (0: any free port).
bool valid_http_address(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string host(text.substr(0, colon));
    std::string_view port = text.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) return false;
    if (host == "localhost") return true;
    in6_addr any;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &any) == 1;
    return inet_pton(AF_INET, host.c_str(), &any) == 1;
}

/// The token travels in URLs and cookies, so it keeps to the characters those carry as they are.
bool valid_token(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (!unreserved) return false;
    }
    return true;
}

}  // namespace

std::optional<int> parse_int32(const std::string& text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    }
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

parse_result parse_command_line(int argc, const char* const* argv) {
    parse_result r;
    auto& o = r.opts;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view name = arg;
        std::optional<std::string> inline_value;
        if (arg.starts_with("--")) {
            if (auto eq = arg.find('='); eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                inline_value = std::string(arg.substr(eq + 1));
            }
        }
        auto flag = [&]() {
            if (inline_value) r.error = "option '" + std::string(name) + "' takes no value";
            return r.error.empty();
        };
        auto value = [&]() -> std::optional<std::string> {
            if (inline_value) return inline_value;
            if (i + 1 >= argc) {
                r.error = "option '" + std::string(name) + "' needs a value";
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };

        if (name == "--help" || name == "-h") {
            if (!flag()) return r;
            o.help = true;
        } else if (name == "--version") {
            if (!flag()) return r;
            o.version = true;
        } else if (name == "--new-token") {
            if (!flag()) return r;
            o.new_token = true;
        } else if (name == "--show-settings") {
            if (!flag()) return r;
            o.show_settings = true;
        } else if (name == "--profile") {
            auto v = value();
            if (!v) return r;
            if (v->empty()) {
                r.error = "--profile needs a folder";
                return r;
            }
            o.profile = *v;
        } else if (name == "--audio") {
            auto v = value();
            if (!v) return r;
            if (v->empty()) {
                r.error = "--audio needs a driver name (or 'auto')";
                return r;
            }
            o.audio_driver = *v == "auto" ? "" : *v;
        } else if (name == "--component") {
            auto v = value();
            if (!v) return r;
            if (v->empty()) {
                r.error = "--component needs a library path";
                return r;
            }
            o.components.emplace_back(*v);
        } else if (name == "--set") {
            auto v = value();
            if (!v) return r;
            auto eq = v->find('=');
            if (eq == std::string::npos || eq == 0) {
                r.error = "--set needs NAME=VALUE, got '" + *v + "'";
                return r;
            }
            o.settings.emplace_back(v->substr(0, eq), v->substr(eq + 1));
        } else if (name == "--http") {
            auto v = value();
            if (!v) return r;
            if (*v == "off") {
                o.http.clear();
            } else if (valid_http_address(*v)) {
                o.http = *v;
            } else {
                r.error = "--http needs ADDR:PORT (for example 127.0.0.1:8780) or off, got '" + *v + "'";
                return r;
            }
        } else if (name == "--player") {
            auto v = value();
            if (!v) return r;
            if (*v != "embedded" && *v != "mpd" && *v != "mpris") {
                r.error = "--player takes embedded, mpd or mpris, got '" + *v + "'";
                return r;
            }
            o.player = *v;
        } else if (name == "--mpd") {
            auto v = value();
            if (!v) return r;
            if (v->empty()) {
                r.error = "--mpd needs a socket path or HOST[:PORT]";
                return r;
            }
            o.mpd = *v;
        } else if (name == "--mpd-music-directory") {
            auto v = value();
            if (!v) return r;
            if (v->empty() || v->front() != '/') {
                r.error = "--mpd-music-directory needs an absolute folder";
                return r;
            }
            o.mpd_music_directory = *v;
        } else if (name == "--mpris") {
            auto v = value();
            if (!v) return r;
            if (v->empty()) {
                r.error = "--mpris needs a player name, e.g. vlc or org.mpris.MediaPlayer2.vlc";
                return r;
            }
            o.mpris = *v;
        } else if (name == "--token") {
            auto v = value();
            if (!v) return r;
            if (!valid_token(*v)) {
                r.error = "--token takes letters, digits and - . _ ~ only, and at least one of them";
                return r;
            }
            o.token = *v;
        } else {
            r.error = arg.starts_with("-") ? "unknown option '" + std::string(name) + "'"
                                           : "unexpected argument '" + std::string(arg) + "'";
            return r;
        }
    }
    if (o.show_settings && !o.settings.empty()) r.error = "--show-settings reads the profile only: it takes no --set";
    if (o.show_settings && o.new_token) r.error = "--show-settings reads the profile only: it takes no --new-token";
    if (o.new_token && o.token)
        r.error = "--new-token replaces the kept token, --token stands in for it for one run: give one of them";
    return r;
}

std::string version_text() { return "pelorine 1.1"; }

std::string usage_text() {
    return R"(Usage: pelorine [options]

Runs the Pelorine player host: loads the components of the "components" folder beside the
program (a build tree) or else of lib/pelorine/components in the installed tree, plays music,
and keeps the settings in the profile folder. SIGINT or SIGTERM shuts it down in order.

Options:
  --profile DIR       profile folder (default: $XDG_CONFIG_HOME/pelorine, else ~/.config/pelorine)
  --audio DRIVER      audio output driver for mpv, e.g. pipewire, pulse, alsa, null
                      (default: auto, mpv's own choice)
  --component PATH    load this component library too (repeatable)
  --set NAME=VALUE    store a component setting before start-up (repeatable), e.g.
                      --set com_port=/dev/rfcomm0 --set auto_connect=1; integer settings take a
                      base-10 32-bit integer
  --http ADDR:PORT    address of the web interface (default 127.0.0.1:8780; port 0 takes a free
                      port), or off; it prints "Web interface: http://ADDR:PORT/?token=TOKEN"
                      at start-up: open that address in a browser
  --token TOKEN       access token of the web interface for this run, in place of the one kept
                      in the profile (made at the first start, the same after restarts)
  --new-token         make a new kept access token and start with it: every page, bookmark and
                      paired device keeps working except those opened with the old token, which
                      must open the new address (the start-up line says so)
  --player BACKEND    the player the phone drives (default embedded):
                        embedded  Pelorine's own player (libmpv): every command, every playback
                                  order, any number of playlists; on the session bus as the MPRIS
                                  player "pelorine" when a session bus is there
                        mpd       a Music Player Daemon: its queue is the one playlist; orders
                                  Default, Repeat (playlist), Repeat (track), Shuffle (tracks)
                                  (MPD has no album or folder shuffle); stop after current is
                                  MPD's "single oneshot"; files outside MPD's music directory
                                  only over a local socket
                        mpris     a desktop player on the session bus (MPRIS): play, pause, stop,
                                  next, previous, seek, volume, shuffle and loop; its track list
                                  when it has one (adds go to its end), else the playing track
                                  (adds open the file); no stop after current, no bitrate
  --mpd ADDRESS       MPD's socket path or HOST[:PORT], optionally PASSWORD@ before it
                      (default: MPD_HOST and MPD_PORT as mpc reads them, else localhost:6600)
  --mpd-music-directory DIR
                      MPD's music directory as this machine sees it (default: asked of MPD,
                      which answers over a local socket only)
  --mpris NAME        the MPRIS player to drive: org.mpris.MediaPlayer2.NAME or a prefix of it
                      (default: the first player that is playing, else the first one)
  --show-settings     print the component settings of the profile, their values and defaults, and
                      exit; reads the profile only, also while a host runs on it
  -h, --help          show this help and exit
  --version           show the version and exit

One pelorine runs per profile folder: a second one on the same folder exits with status 1 and
changes nothing. Change the settings of a running host through its web interface.

Exit status: 0 after a normal shut-down, 1 when the profile folder cannot be used or another
pelorine runs on it, 2 for a command line that cannot be used (unknown option or setting, a value
of the wrong kind).
)";
}

}  // namespace pelorine::player
