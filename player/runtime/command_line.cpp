/*
 * Reads the program's arguments into an options value and writes the help text, both from one
 * table of rows. Each argument is looked up by name, its value is taken from behind "=" or from
 * the next argument, and the row's function checks and stores it. The first thing that cannot be
 * used ends the parse with a message for the user. Rules between two options are checked after the
 * last argument, so their order on the command line does not matter. Nothing is carried out here:
 * help, version and the settings listing only set a flag for the caller.
 */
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
    // The last colon, since an IPv6 address has colons of its own: "[::1]:8780" splits into
    // "[::1]" and "8780". Without brackets, "::1:8780" leaves the host "::1", which the IPv4 check
    // at the end refuses.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string host(text.substr(0, colon));
    std::string_view port = text.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character it cannot use, so `end` must have reached the end of
    // the text: "80x" fails. "-1" and "+80" fail as well, since it takes no sign for an unsigned
    // value. 65535 passes, 65536 does not.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) return false;
    if (host == "localhost") return true;
    // Only inet_pton's verdict counts and the address itself is dropped. The 16 bytes of an
    // in6_addr also hold the 4 of an IPv4 address, so one buffer serves both calls.
    in6_addr any;
    // More than two characters means that something stands between the brackets; "[]" falls
    // through to the IPv4 check and fails there. So does a host name other than "localhost", as no
    // lookup is made.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &any) == 1;
    return inet_pton(AF_INET, host.c_str(), &any) == 1;
}

/// The token travels in URLs and cookies, so it keeps to the characters those carry as they are.
bool valid_token(std::string_view t) {
    // The loop below would let an empty text through.
    if (t.empty()) return false;
    for (char c : t) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (!unreserved) return false;
    }
    return true;
}

}  // namespace

// The whole text must be one base-10 number in range: "2147483647" passes, while "2147483648",
// "12a", " 5" and an empty text give nothing.
std::optional<int> parse_int32(const std::string& text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        // from_chars reads a minus but no plus, so the plus is dropped here. A digit has to follow
        // it, or "+-5" would be read as -5.
        if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    }
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

namespace {

/// One option: its names as --help spells them ("-h, --help"), its value's name (empty for a
/// flag), its help (lines after the first indented as they stand), and what it does to the
/// options: the reason when the value cannot be used. The parser, the checks and --help all read
/// these rows.
struct option_row {
    std::string_view names;
    std::string_view value;
    std::string_view help;
    // A plain function pointer, so a row's lambda cannot capture anything; what it changes comes
    // in through `o`. This also lets the table be constexpr.
    host::expected<> (*apply)(options& o, const std::string& value);
};

/// A value that must not be empty.
host::expected<> non_empty(const std::string& v, std::string_view error) {
    if (v.empty()) return host::unexpected(std::string(error));
    return {};
}

// Help prints the rows in this order. An option given twice keeps its last value, except that
// --component and --set add to a list. An empty second field makes the row a flag, for which the
// parser refuses a value. Help text is not wrapped: a line breaks only at its "\n".
constexpr option_row option_rows[] = {
    {"--profile", "DIR", "profile folder (default: $XDG_CONFIG_HOME/pelorine, else ~/.config/pelorine)",
     [](options& o, const std::string& v) -> host::expected<> {
         // The parser counts "--profile=" and an empty argument as a given value, so each row that
         // cannot use one has to refuse it itself.
         if (v.empty()) return host::unexpected("--profile needs a folder");
         o.profile = v;
         return {};
     }},
    {"--audio", "DRIVER",
     "audio output driver for mpv, e.g. pipewire, pulse, alsa, null\n"
     "(default: auto, mpv's own choice)",
     [](options& o, const std::string& v) -> host::expected<> {
         if (v.empty()) return host::unexpected("--audio needs a driver name (or 'auto')");
         // "auto" is stored as an empty driver. An empty value from the user is refused above and
         // so does not quietly mean the same.
         o.audio_driver = v == "auto" ? "" : v;
         return {};
     }},
    {"--component", "PATH", "load this component library too (repeatable)",
     [](options& o, const std::string& v) -> host::expected<> {
         if (v.empty()) return host::unexpected("--component needs a library path");
         o.components.emplace_back(v);
         return {};
     }},
    {"--set", "NAME=VALUE",
     "store a component setting before start-up (repeatable), e.g.\n"
     "--set com_port=/dev/rfcomm0 --set auto_connect=1; integer settings take a\n"
     "base-10 32-bit integer",
     [](options& o, const std::string& v) -> host::expected<> {
         auto eq = v.find('=');
         if (eq == std::string::npos || eq == 0) return host::unexpected("--set needs NAME=VALUE, got '" + v + "'");
         // Only the first "=" splits, so "a=b=c" stores "b=c" under "a". Nothing behind it is
         // allowed too: "a=" stores an empty value.
         o.settings.emplace_back(v.substr(0, eq), v.substr(eq + 1));
         return {};
     }},
    {"--http", "ADDR:PORT",
     "address of the web interface (default 127.0.0.1:8780; port 0 takes a free\n"
     "port), or off; it prints \"Web interface: http://ADDR:PORT/?token=TOKEN\"\n"
     "at start-up: open that address in a browser",
     [](options& o, const std::string& v) -> host::expected<> {
         // "off" is kept as an empty address, here and for --https; the check of the two against
         // each other after the parse relies on that.
         if (v == "off")
             o.http.clear();
         else if (valid_http_address(v))
             o.http = v;
         else
             return host::unexpected("--http needs ADDR:PORT (for example 127.0.0.1:8780) or off, got '" + v + "'");
         return {};
     }},
    {"--https", "ADDR:PORT",
     "also serve the web interface over HTTPS there (port 0 takes a free port),\n"
     "for the phone remote at /remote/, which a phone's browser runs only from\n"
     "a secure address; it prints \"Web interface: https://ADDR:PORT/?token=TOKEN\"\n"
     "and the SHA-256 fingerprint of the profile's own certificate authority\n"
     "(made at the first start in the profile's tls/ folder; a phone installs\n"
     "it from /ca.crt); needs --http (default off)",
     [](options& o, const std::string& v) -> host::expected<> {
         if (v == "off")
             o.https.clear();
         else if (valid_http_address(v))
             o.https = v;
         else
             return host::unexpected("--https needs ADDR:PORT (for example 0.0.0.0:8781) or off, got '" + v + "'");
         return {};
     }},
    {"--token", "TOKEN",
     "access token of the web interface for this run, in place of the one kept\n"
     "in the profile (made at the first start, the same after restarts)",
     [](options& o, const std::string& v) -> host::expected<> {
         if (!valid_token(v))
             return host::unexpected("--token takes letters, digits and - . _ ~ only, and at least one of them");
         o.token = v;
         return {};
     }},
    {"--new-token", "",
     "make a new kept access token and start with it: pages, bookmarks and phones\n"
     "opened with the old token must open the new address (the start-up line\n"
     "says so); paired devices keep their own",
     [](options& o, const std::string&) -> host::expected<> {
         o.new_token = true;
         return {};
     }},
    {"--player", "BACKEND",
     "the player the phone drives (default embedded):\n"
     "  embedded  Pelorine's own player (libmpv): every command, every playback\n"
     "            order, any number of playlists; on the session bus as the MPRIS\n"
     "            player \"pelorine\" when a session bus is there\n"
     "  mpd       a Music Player Daemon: its queue is the one playlist; orders\n"
     "            Default, Repeat (playlist), Repeat (track), Shuffle (tracks)\n"
     "            (MPD has no album or folder shuffle); stop after current is\n"
     "            MPD's \"single oneshot\"; files outside MPD's music directory\n"
     "            only over a local socket\n"
     "  mpris     a desktop player on the session bus (MPRIS): play, pause, stop,\n"
     "            next, previous, seek, volume, shuffle and loop; its track list\n"
     "            when it has one (adds go to its end), else the playing track\n"
     "            (adds open the file); no stop after current, no bitrate",
     [](options& o, const std::string& v) -> host::expected<> {
         if (v != "embedded" && v != "mpd" && v != "mpris")
             return host::unexpected("--player takes embedded, mpd or mpris, got '" + v + "'");
         o.player = v;
         return {};
     }},
    {"--mpd", "ADDRESS",
     "MPD's socket path or HOST[:PORT], optionally PASSWORD@ before it\n"
     "(default: MPD_HOST and MPD_PORT as mpc reads them, else localhost:6600)",
     [](options& o, const std::string& v) -> host::expected<> {
         // Only emptiness is tested here, so a malformed address is stored as given.
         if (auto e = non_empty(v, "--mpd needs a socket path or HOST[:PORT]"); !e) return e;
         o.mpd = v;
         return {};
     }},
    {"--mpd-music-directory", "DIR",
     "MPD's music directory as this machine sees it (default: asked of MPD,\n"
     "which answers over a local socket only)",
     [](options& o, const std::string& v) -> host::expected<> {
         // The empty test must come first, as front() is undefined on an empty string.
         if (v.empty() || v.front() != '/') return host::unexpected("--mpd-music-directory needs an absolute folder");
         o.mpd_music_directory = v;
         return {};
     }},
    {"--mpris", "NAME",
     "the MPRIS player to drive: org.mpris.MediaPlayer2.NAME and its instances\n"
     "(NAME.instance...), or a whole bus name (default: the first player that is\n"
     "playing, else the first one)",
     [](options& o, const std::string& v) -> host::expected<> {
         if (auto e = non_empty(v, "--mpris needs a player name, e.g. vlc or org.mpris.MediaPlayer2.vlc"); !e) return e;
         o.mpris = v;
         return {};
     }},
    {"--show-settings", "",
     "print the component settings of the profile, their values and defaults, and\n"
     "exit; reads the profile only, also while a host runs on it",
     [](options& o, const std::string&) -> host::expected<> {
         o.show_settings = true;
         return {};
     }},
    {"-h, --help", "", "show this help and exit",
     [](options& o, const std::string&) -> host::expected<> {
         o.help = true;
         return {};
     }},
    {"--version", "", "show the version and exit",
     [](options& o, const std::string&) -> host::expected<> {
         o.version = true;
         return {};
     }},
};

/// The row one of whose names is `name`.
const option_row* find_option(std::string_view name) {
    for (const auto& row : option_rows) {
        std::string_view names = row.names;
        // Compares the names between the ", " separators one by one: "-h, --help" is tried as
        // "-h", then as "--help". A name must match in full, so a shortened "--comp" finds
        // nothing.
        while (!names.empty()) {
            auto comma = names.find(", ");
            // With no comma left, substr(0, npos) is the whole rest, so the last name needs no
            // case of its own.
            if (names.substr(0, comma) == name) return &row;
            if (comma == std::string_view::npos) break;
            names.remove_prefix(comma + 2);
        }
    }
    return nullptr;
}

/// The options' part of --help: each row's names and value, its help from column 23.
std::string options_help() {
    constexpr std::size_t column = 22;
    std::string out;
    for (const auto& row : option_rows) {
        // Appended piece by piece: GCC 12 at -O3 takes "literal" + a temporary for an overlapping
        // copy (-Wrestrict), which a distributor's Release build turns into an error.
        std::string head = "  ";
        head += row.names;
        if (!row.value.empty()) {
            head += ' ';
            head += row.value;
        }
        std::string_view help = row.help;
        // A head that leaves no room puts the help on the lines below it.
        if (head.size() + 1 > column) {
            // For example, "  --mpd-music-directory DIR" has 27 characters and gets a line of its
            // own; the emptied head then becomes 22 blanks in front of the help. A head of 21
            // characters still fits, with one blank behind it.
            out += head;
            out += '\n';
            head.clear();
        }
        head.resize(column, ' ');
        // `first` lets the loop run once even for an empty help text, so that the option's names
        // are still printed.
        for (bool first = true; !help.empty() || first; first = false) {
            auto nl = help.find('\n');
            if (first)
                out += head;
            else
                out.append(column, ' ');
            out += help.substr(0, nl);
            out += '\n';
            // The npos test is needed: npos + 1 wraps to 0, which would give the same text again
            // and never end the loop.
            help = nl == std::string_view::npos ? std::string_view() : help.substr(nl + 1);
        }
    }
    return out;
}

}  // namespace

host::expected<options> parse_command_line(int argc, const char* const* argv) {
    options opts;
    // Starts at 1 because argv[0] is the program's name.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view name = arg;
        std::optional<std::string> inline_value;
        // Only long options are split, so "-h=x" is looked up whole and is unknown. The first "="
        // counts: "--set=a=b" gives the name "--set" and the value "a=b".
        if (arg.starts_with("--")) {
            if (auto eq = arg.find('='); eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                inline_value = std::string(arg.substr(eq + 1));
            }
        }
        const option_row* row = find_option(name);
        if (!row)
            return host::unexpected(arg.starts_with("-") ? "unknown option '" + std::string(name) + "'"
                                                         : "unexpected argument '" + std::string(arg) + "'");
        std::string value;
        if (row->value.empty()) {
            // Tests whether "=" was there and not what follows it, so "--help=" is refused too.
            if (inline_value) return host::unexpected("option '" + std::string(name) + "' takes no value");
        } else if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < argc) {
            // Advancing `i` keeps the loop from reading the value as an option. The argument is
            // taken whatever it starts with, even "--".
            value = argv[++i];
        } else {
            return host::unexpected("option '" + std::string(name) + "' needs a value");
        }
        // Only the error is carried over, because the row's result has no options in it and is of
        // another type than this function's.
        if (auto applied = row->apply(opts, value); !applied) return host::unexpected(applied.error());
    }
    // A command line that contradicts itself twice hears of the first contradiction here.
    if (opts.new_token && opts.token)
        return host::unexpected(
            "--new-token replaces the kept token, --token stands in for it for one run: give one of them");
    if (opts.show_settings && opts.new_token)
        return host::unexpected("--show-settings reads the profile only: it takes no --new-token");
    if (!opts.https.empty() && opts.http.empty())
        return host::unexpected("--https serves the web interface, which --http off turns off");
    if (opts.show_settings && !opts.settings.empty())
        return host::unexpected("--show-settings reads the profile only: it takes no --set");
    // --help and --version do not cut the parse short: "--help --bogus" returns the error for
    // "--bogus" and not the options.
    return opts;
}

std::string version_text() { return "pelorine 1.1"; }

// The options go between two raw strings. The first ends in a newline, so the rows start below
// "Options:"; the second opens with one, which leaves a blank line after the last row.
std::string usage_text() {
    return R"(Usage: pelorine [options]

Runs the Pelorine player host: loads the components of the "components" folder beside the
program (a build tree) or else of lib/pelorine/components in the installed tree, plays music,
and keeps the settings in the profile folder. SIGINT or SIGTERM shuts it down in order.

Options:
)" + options_help() +
           R"(
One pelorine runs per profile folder: a second one on the same folder exits with status 1 and
changes nothing. Change the settings of a running host through its web interface.

Exit status: 0 after a normal shut-down, 1 when the profile folder cannot be used or another
pelorine runs on it, 2 for a command line that cannot be used (unknown option or setting, a value
of the wrong kind).
)";
}

}  // namespace pelorine::player
