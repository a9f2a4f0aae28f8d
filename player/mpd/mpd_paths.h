#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelorine::player::mpd {

/// What a phone's path becomes for MPD.
struct mapped_path {
    enum class kind {
        uri,       ///< inside the music directory: MPD's own URI ("" for the directory itself)
        file_uri,  ///< outside it, over a local socket: "file://" + the path
        refused,   ///< outside it over TCP (MPD refuses such files there), or not a path at all
    };
    kind what = kind::refused;
    std::string text;
};

/// Maps an absolute native path against MPD's music directory (empty when unknown).
mapped_path map_path(std::string_view native, std::string_view music_directory, bool local_socket);

/// The native path of an MPD URI: the music directory joined with it; "file://" URIs give their
/// path; empty when the music directory is unknown.
std::string native_path_of_uri(std::string_view uri, std::string_view music_directory);

}  // namespace pelorine::player::mpd
