#pragma once

#include <mpd/client.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "host/services/track.h"

namespace pelorine::player::mpd {

/// MPD's music directory in the form the song paths are joined to: normalised once, without a
/// trailing '/' (except for "/" itself); empty when unknown.
std::string music_root(std::string_view music_directory);

/// Asks MPD to send only the tags read_songs keeps, so that songs with many tags (MusicBrainz ids,
/// sort names) cost neither MPD nor the host their lines. An MPD too old for it sends them all,
/// which is harmless: false then, with the connection's refusal cleared. Any thread that owns the
/// connection.
bool keep_only_read_tags(mpd_connection* conn);

/// Reads the songs of one answer (playlistinfo, plchanges) pair by pair and hands each to `take`
/// with its queue position, until the answer ends or fails. Only the fields title formatting and
/// the host read are kept; times such as Last-Modified are skipped, so no song costs a time-zone
/// lookup. `root` comes from music_root(). Songs at positions of `limit` or more are read and
/// dropped, so that a peer sending more than asked costs no memory. False when the answer failed
/// (the connection holds the error). Any thread that owns the connection.
bool read_songs(mpd_connection* conn, const std::string& root, std::size_t limit,
                const std::function<void(std::size_t pos, host::track_ptr track)>& take);

}  // namespace pelorine::player::mpd
