#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/expected.h"

namespace pelorine::player {

/// What the command line asks of the host.
struct options {
    std::optional<std::filesystem::path> profile;
    /// mpv's audio output driver; empty for mpv's automatic choice.
    std::string audio_driver;
    std::vector<std::filesystem::path> components;
    /// --set NAME=VALUE in the order given; checked against the settings once components are loaded.
    std::vector<std::pair<std::string, std::string>> settings;
    /// Web interface address ("127.0.0.1:8780" unless given); empty for --http off.
    std::string http = "127.0.0.1:8780";
    /// HTTPS address of the web interface (the phone remote's secure origin); empty unless --https.
    std::string https;
    std::optional<std::string> token;
    /// Replace the web interface's kept token with a new one.
    bool new_token = false;
    /// Print the settings of the profile and exit, without starting the host.
    bool show_settings = false;
    /// The player back end: "embedded" (libmpv), "mpd" or "mpris".
    std::string player = "embedded";
    /// --mpd ADDRESS as given (checked when the MPD back end starts); none: MPD_HOST/MPD_PORT.
    std::optional<std::string> mpd;
    /// MPD's music directory as this machine sees it; empty: ask MPD over a local socket.
    std::string mpd_music_directory;
    /// --mpris NAME: the MPRIS player's bus name or its prefix; empty: the first playing player.
    std::string mpris;
    bool help = false;
    bool version = false;
};

/// Parsed options, or the message for a command line that cannot be used (exit code 2). Options
/// may be given as "--name VALUE" or "--name=VALUE".
host::expected<options> parse_command_line(int argc, const char* const* argv);

/// The --help text.
std::string usage_text();
/// The --version line, without newline.
std::string version_text();

/// A base-10 signed 32-bit integer with an optional sign and nothing else around it.
std::optional<int> parse_int32(const std::string& text);

}  // namespace pelorine::player
