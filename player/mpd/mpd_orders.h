#pragma once

#include <mpd/client.h>

#include <array>
#include <cstddef>

namespace pelorine::player::mpd {

/// The playback orders MPD really has, under the host's names, with the options that make each.
/// MPD's random cannot be told from a track shuffle, and MPD has no album or folder shuffle.
struct order {
    const char* name;
    bool random;
    bool repeat;
    bool single;
};
inline constexpr std::array<order, 4> orders{{
    {"Default", false, false, false},
    {"Repeat (playlist)", false, true, false},
    {"Repeat (track)", false, true, true},
    {"Shuffle (tracks)", true, false, false},
}};

/// The order that MPD's options stand for: random wins; "single" with repeat is a repeated track,
/// without repeat (or oneshot) it is "stop after current", which is no order of its own.
inline std::size_t order_of(bool random, bool repeat, enum mpd_single_state single) {
    if (random) return 3;
    if (repeat) return single == MPD_SINGLE_ON ? 2 : 1;
    return 0;
}

/// Whether MPD stops after the current song: single oneshot, or single on without repeat.
inline bool stops_after_current(bool repeat, enum mpd_single_state single) {
    return single == MPD_SINGLE_ONESHOT || (single == MPD_SINGLE_ON && !repeat);
}

}  // namespace pelorine::player::mpd
