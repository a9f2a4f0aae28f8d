/*
 * Sorts file names into audio and playlist kinds by their extension alone, without opening the
 * file.
 */
#include "player/media/audio_types.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace pelorine::player {
namespace {
// Lower case and without the dot, to match what extension_of returns.
constexpr std::array<std::string_view, 14> audio_extensions = {"mp3", "flac", "ogg", "oga", "opus", "wav",  "m4a",
                                                               "aac", "wma",  "ape", "wv",  "mpc",  "aiff", "aif"};
}  // namespace

// The result points into the caller's buffer and must not outlive it: "a/Song.MP3" gives "mp3".
std::string_view extension_of(std::string_view name, char (&buffer)[16]) {
    auto slash = name.find_last_of('/');
    auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dot = base.find_last_of('.');
    // A name's leading dot starts no extension: ".mp3" gives nothing.
    if (dot == std::string_view::npos || dot == 0) return {};
    auto ext = base.substr(dot + 1);
    // Fifteen characters still fit, as no terminator is written; longer ones count as no
    // extension.
    if (ext.size() >= sizeof buffer) return {};
    // The cast keeps bytes above 127 from reaching std::tolower as negative values, which is
    // undefined.
    for (std::size_t i = 0; i < ext.size(); ++i)
        buffer[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(ext[i])));
    return {buffer, ext.size()};
}

bool is_audio_file_name(std::string_view name) {
    char buffer[16];
    auto ext = extension_of(name, buffer);
    return !ext.empty() && std::find(audio_extensions.begin(), audio_extensions.end(), ext) != audio_extensions.end();
}

playlist_file_kind playlist_kind_of(std::string_view name) {
    char buffer[16];
    auto ext = extension_of(name, buffer);
    if (ext == "m3u") return playlist_file_kind::m3u;
    if (ext == "m3u8") return playlist_file_kind::m3u8;
    if (ext == "pls") return playlist_file_kind::pls;
    return playlist_file_kind::none;
}

}  // namespace pelorine::player
