#pragma once

#include <cmath>

namespace pelorine::player {

/// Lowest and highest host volume, in dB.
inline constexpr float volume_min_db = -100.0f;
inline constexpr float volume_max_db = 0.0f;

/// mpv's "volume" property (percent) that gives the gain of a host volume in dB.
///
/// mpv maps its volume through a cubic curve: the amplitude factor is (vol / 100)^3. A gain of
/// g dB is the amplitude factor 10^(g / 20), so (vol / 100)^3 = 10^(g / 20), which gives
/// vol = 100 * 10^(g / 60). 0 dB is 100 %, -60 dB is 10 %, -100 dB is about 2.15 %.
inline double mpv_volume_for_db(float db) { return 100.0 * std::pow(10.0, static_cast<double>(db) / 60.0); }

/// The amplitude factor that mpv applies for a volume in percent.
inline double mpv_amplitude_for_volume(double percent) {
    double v = percent / 100.0;
    return v * v * v;
}

}  // namespace pelorine::player
