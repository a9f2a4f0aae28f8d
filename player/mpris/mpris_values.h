#pragma once

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/services/file_info.h"

namespace pelorine::player::mpris {

/// One player's track as its Metadata property describes it.
struct track_metadata {
    std::string track_id;
    /// "xesam:url": a file:// or other URI; empty when the player gives none.
    std::string url;
    /// "mpris:artUrl": the track's picture as the player gives it; empty when none.
    std::string art_url;
    /// Tags under the names title formatting reads, and the length.
    host::file_info info;
    bool empty() const { return track_id.empty() && url.empty() && info.meta().empty(); }
};

/// What a player's org.mpris.MediaPlayer2.Player properties told so far; absent properties stay
/// unset. The same reader serves GetAll's answer and PropertiesChanged.
struct player_properties {
    std::optional<std::string> playback_status;
    std::optional<std::string> loop_status;
    std::optional<bool> shuffle;
    std::optional<double> volume;
    std::optional<std::int64_t> position_us;
    std::optional<double> rate;
    std::optional<bool> can_seek;
    std::optional<track_metadata> metadata;

    /// Takes every property that `newer` holds.
    void merge(const player_properties& newer);
};

/// Reads an a{sv} of Player properties at the message's read position. Unknown properties and
/// properties of an unexpected type are skipped. Negative errno on a malformed message.
int read_properties(sd_bus_message* m, player_properties& out);
/// Reads a Metadata a{sv} at the message's read position.
int read_metadata(sd_bus_message* m, track_metadata& out);

/// The local path of a file URL as players give it in xesam:url ("file:///home/a%20b.flac" ->
/// "/home/a b.flac"): %XX escapes decoded, a "localhost" host allowed. Empty for any other URL, for
/// a bad escape, or for an escaped NUL or "/" inside a name, which no path holds.
std::string path_of_file_url(std::string_view url);
/// The file URL of an absolute local path: every byte but the unreserved ones and "/" escaped.
std::string file_url_of_path(std::string_view path);

/// MPRIS's volume (0 to 1) for a host volume in dB (-100 to 0): volume = 10^(dB / 60), the curve
/// the embedded player gives mpv, so 0 dB is 1.0, -20 dB 0.46 and -60 dB 0.1. Players apply it as
/// they like (mpv and most others as the cube of a percentage).
inline double volume_for_db(float db) {
    return std::pow(10.0, static_cast<double>(std::clamp(db, -100.0f, 0.0f)) / 60.0);
}
/// The inverse of volume_for_db; -100 for 0 or less, 0 for 1 or more.
inline float db_for_volume(double volume) {
    if (!(volume > 0)) return -100.0f;
    if (volume >= 1) return 0.0f;
    return std::max(-100.0f, static_cast<float>(60.0 * std::log10(volume)));
}

}  // namespace pelorine::player::mpris
