#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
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
/// The file is read through a bounded view (see track_read_limits), so a file of any size and
/// content costs a bounded time; a stop request ends the read at once. Any thread.
track_info read_track_info(const std::string& native_path, std::stop_token stop = {});

/// How much of a file a tag read looks at.
struct track_read_limits {
    /// Files up to this size are read in one go and parsed from memory.
    static constexpr std::size_t whole_file_bytes = 256 * 1024;
    /// Bytes that TagLib may look through in small steps, searching for a tag or a frame.
    static constexpr std::size_t scan_bytes = 2 * 1024 * 1024;
};

/// Reads many files, using up to `threads` threads (0: one per core, at most 8). The result is in
/// the order of the paths. Any thread.
/// A stop request leaves the rest empty.
std::vector<track_info> read_track_infos(std::span<const std::string> native_paths, unsigned threads = 0,
                                         std::stop_token stop = {});

/// The stored form of a track's information, kept with playlist items so that a loaded playlist
/// does not read its files again.
std::vector<std::uint8_t> serialize_track_info(const track_info& info);
/// The information of a stored form; false (and `out` reset) when the data is damaged.
bool deserialize_track_info(std::span<const std::uint8_t> data, track_info& out);

}  // namespace pelorine::player
