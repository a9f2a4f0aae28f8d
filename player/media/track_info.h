#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/services/file_info.h"

namespace pelorine::player {

/// What the player knows of one file: its tags and audio properties, and its size. Plain data.
struct track_info {
    host::file_info info;
    /// Bytes, from stat; empty when the file could not be examined.
    std::optional<std::uint64_t> file_size;
};

/// Reads a file's tags (TagLib's property map, so that every tag format the file holds is seen,
/// RIFF INFO included) with lower-case names, and its audio properties as the info fields "codec",
/// "bitrate" (kbps as text), "samplerate", "channels" (and "bitspersample" when known), and the
/// length. A file that TagLib cannot read gives empty information, with its size when it exists.
/// Any thread.
track_info read_track_info(const std::string& native_path);

/// Reads many files, using up to `threads` threads (0: one per core, at most 8). The result is in
/// the order of the paths. Any thread.
std::vector<track_info> read_track_infos(std::span<const std::string> native_paths, unsigned threads = 0);

/// The stored form of a track's information, kept with playlist items so that a loaded playlist
/// does not read its files again.
std::vector<std::uint8_t> serialize_track_info(const track_info& info);
/// The information of a stored form; false (and `out` reset) when the data is damaged.
bool deserialize_track_info(std::span<const std::uint8_t> data, track_info& out);

}  // namespace pelorine::player
