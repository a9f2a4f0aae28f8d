#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace pelorine::player::art {

/// How much of a picture is read: a larger embedded picture or image file is taken for none, so
/// that a huge or hostile file never costs more than this in memory.
inline constexpr std::size_t max_picture_bytes = 16 * 1024 * 1024;

/// Where a track's picture came from.
struct found_picture {
    std::string bytes;
    /// The image file beside the track it was read from; empty when embedded in the track.
    std::filesystem::path image_file;
};

/// The picture embedded in a track's tags: ID3v2 APIC (MP3, WAV, AIFF), FLAC pictures, Vorbis and
/// Opus METADATA_BLOCK_PICTURE, MP4 `covr`. The front cover where the tags name one, else the
/// first. Nothing when there is none, it is larger than max_picture_bytes or is no image. Any thread.
std::optional<std::string> read_embedded_picture(const std::string& native_path);

/// The image beside a track that stands for its album: cover, folder or front (in that order,
/// any case) with the extension jpg, jpeg, png or webp (any case); a regular file no larger than
/// max_picture_bytes. Any thread.
std::optional<std::filesystem::path> find_folder_image(const std::string& native_path);

/// The bytes of a picture file: a regular file of at most max_picture_bytes that is an image.
/// Any thread.
std::optional<std::string> read_picture_file(const std::filesystem::path& file);

/// The track's picture: embedded, else the folder's image, read (but not decoded). Any thread.
std::optional<found_picture> read_track_picture(const std::string& native_path);

/// Whether a track has a picture, without decoding one: what the library keeps. Any thread.
bool has_picture(const std::string& native_path);

/// has_picture() of many tracks on up to `threads` threads (0: one per core, at most 8), in the
/// order of the paths: each folder is looked at for its image once, and a track's tags are read
/// only when its folder has none. A stop request leaves the rest false. Any thread.
std::vector<bool> have_pictures(std::span<const std::string> native_paths, unsigned threads = 0,
                                std::stop_token stop = {});

}  // namespace pelorine::player::art
