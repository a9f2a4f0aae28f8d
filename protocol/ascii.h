#pragma once

#include <string>
#include <string_view>

namespace pelorine {

/// Appends `utf8` reduced to 7-bit ASCII: each character below 128 as its byte, each other
/// character as one "?", and each byte that does not begin a valid UTF-8 sequence (overlong forms
/// and surrogates included) as one "?". The result holds only bytes 0x01 to 0x7F: a NUL becomes
/// "?" too, since the phone reads 0x00 as the end of the playlist.
void append_ascii(std::string& out, std::string_view utf8);

inline std::string to_ascii(std::string_view utf8) {
    std::string out;
    append_ascii(out, utf8);
    return out;
}

}  // namespace pelorine
