#pragma once

#include <string_view>

namespace pelorine::player {

/// Whether a file name has the extension of an audio type the player accepts (case-insensitive).
bool is_audio_file_name(std::string_view name);

/// The kinds of playlist file the location resolver reads.
enum class playlist_file_kind { none, m3u, m3u8, pls };
playlist_file_kind playlist_kind_of(std::string_view name);

/// The extension of a file name in lower case, without the dot; empty when there is none.
std::string_view extension_of(std::string_view name, char (&buffer)[16]);

}  // namespace pelorine::player
