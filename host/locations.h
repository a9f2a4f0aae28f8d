#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// What a location is, decided in one place for every player back end and the web pages: the
// audio types and playlist files by name, a location's native path, and the name masks of an
// add. (Whether a path lies in the music folders is host/music_folders.h.)

/// Whether a file name has the extension of an audio type the players accept (case-insensitive):
/// what mpv and MPD decode and the browser offers, so that what is listed can be added.
bool is_audio_file_name(std::string_view name);

/// The kinds of playlist file the location resolver reads.
enum class playlist_file_kind { none, m3u, m3u8, pls };
playlist_file_kind playlist_kind_of(std::string_view name);

/// The extension of a file name in lower case, without the dot; empty when there is none.
std::string_view extension_of(std::string_view name, char (&buffer)[16]);

/// The native path of a location: "file://" + a native or phone-form path, or a bare path. Nothing
/// for another scheme, an empty or relative path, or one with a NUL in it (the file system would
/// read a path other than the text). A phone-form path ("\"-separated) is taken as it is where
/// such a file exists. Any thread.
std::optional<std::string> native_path_of_location(std::string_view location);

/// Which file names an add keeps: ";"-separated wildcards, matched case-insensitively against
/// the name without its folder, blanks around each trimmed. No restricting masks keep every name;
/// restricting masks that are all blank keep none; excluding wins.
struct name_masks {
    std::vector<std::string> restrict_to;
    std::vector<std::string> exclude;
    /// Restricting masks were given (maybe all blank).
    bool restricted = false;

    static name_masks parse(const char* restrict_mask, const char* exclude_mask);
    /// For a path or a bare name.
    bool keeps(std::string_view path) const;
};

}  // namespace host
