#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/expected.h"

namespace pelorine::player {

/// The audio output drivers of the libmpv this program runs with, in mpv's order of preference
/// ("pipewire", "pulse", "alsa", ..., "null"). Asked of a short-lived mpv instance with its own
/// settings only; the reason when mpv cannot tell. Any thread.
host::expected<std::vector<std::string>> mpv_audio_drivers();

/// Checks an --audio value against drivers: one name, or a comma-separated list of them that mpv
/// tries in order (a trailing comma lets mpv try the rest). The first unknown name (empty for a
/// name left out), or nothing when every name is known.
std::optional<std::string> unknown_audio_driver(const std::string& value, const std::vector<std::string>& drivers);

}  // namespace pelorine::player
