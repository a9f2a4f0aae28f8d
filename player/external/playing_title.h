#pragma once

#include <cstddef>
#include <string>

#include "host/services/playback_control.h"

namespace pelorine::player::external {

/// Where the playing item stands in the player's list, and its bitrate of the moment.
struct playing_place {
    std::size_t index = 0;
    std::size_t total = 1;
    /// 0: not known.
    unsigned kbit_rate = 0;
};

/// An external player's playback control whose titles carry the playback context (time, length,
/// paused, bitrate, place in the list) it reports. Main thread, as the back end that derives from it.
class titled_playback : public host::playback_control {
public:
    /// The playing item's title; false, with `out` empty, when nothing plays.
    bool playback_format_title(host::titleformat_hook*, std::string& out, const host::titleformat_object_ptr& script,
                               host::titleformat_text_filter*, display_level) final;

protected:
    /// Where the playing item stands; asked before the title is formatted, so that a back end may
    /// bring what it knows up to date first.
    virtual playing_place place_of_playing() = 0;
};

}  // namespace pelorine::player::external
