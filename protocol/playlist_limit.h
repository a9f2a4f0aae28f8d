#pragma once

#include <cstdint>

namespace pelorine {

/// The phone counts playlist entries in 16 bits; a longer playlist cannot be uploaded.
inline constexpr std::uint32_t max_uploadable_entries = 65535;
inline constexpr const char* playlist_too_long_line =
    "The playlist exceeds 65535 songs, it cannot be uploaded to the phone!";

}  // namespace pelorine
