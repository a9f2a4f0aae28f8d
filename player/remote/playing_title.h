#pragma once

#include <cstddef>
#include <string>

#include "host/services/playback_control.h"

namespace pelorine::player::remote {

/// Where the playing item stands in the player's list, and its bitrate of the moment.
struct playing_place {
    std::size_t index = 0;
    std::size_t total = 1;
    /// 0: not known.
    unsigned kbit_rate = 0;
};

/// Formats the playing item's title with the playback context (time, length, paused, bitrate,
/// place in the list) that `control` reports; false, with `out` empty, when nothing plays.
/// Main thread, as `control` is.
bool format_playing_title(host::playback_control& control, std::string& out,
                          const host::titleformat_object_ptr& script, const playing_place& place);

}  // namespace pelorine::player::remote
