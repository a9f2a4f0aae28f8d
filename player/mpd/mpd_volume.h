#pragma once

#include <algorithm>
#include <cmath>

namespace pelorine::player::mpd {

/// MPD's volume (percent, 0 to 100) for a host volume in dB (-100 to 0), on the same curve as the
/// embedded player: percent = 100 * 10^(dB / 60), so 0 dB is 100, -20 dB is 46 and -60 dB is 10.
/// MPD's mixers are not linear in dB, so this is a choice of scale, not a measurement.
inline int percent_for_db(float db) {
    double p = 100.0 * std::pow(10.0, static_cast<double>(std::clamp(db, -100.0f, 0.0f)) / 60.0);
    return static_cast<int>(std::lround(std::clamp(p, 0.0, 100.0)));
}

/// The host volume in dB for MPD's volume in percent: the inverse of percent_for_db, -100 for 0.
inline float db_for_percent(int percent) {
    if (percent <= 0) return -100.0f;
    if (percent >= 100) return 0.0f;
    return std::max(-100.0f, static_cast<float>(60.0 * std::log10(percent / 100.0)));
}

}  // namespace pelorine::player::mpd
