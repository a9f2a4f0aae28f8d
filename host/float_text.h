#pragma once

#include <charconv>
#include <cstdlib>

namespace host {

/// The double nearest to the shortest decimal that reads back as v: -38.27f gives -38.27, not
/// -38.27000045776367. The host interface keeps values such as the volume as floats; this is the
/// number to show or store for one, so that a value comes back as it was given, to the float's
/// precision (about 7 significant digits).
inline double shortest_decimal(float v) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text - 1, v);
    if (ec != std::errc()) return static_cast<double>(v);
    *end = '\0';
    return std::strtod(text, nullptr);
}

}  // namespace host
