#include "protocol/ascii.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pelorine {
namespace {

constexpr char replacement = '?';

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// True when none of the eight bytes at `p` is 0x00 or 0x80 and above.
bool plain_ascii8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const std::uint64_t zero_byte = (v - ones) & ~v & highs;
    return ((v & highs) | zero_byte) == 0;
}

/// The length of the valid UTF-8 sequence of two or more bytes that begins at `at`, or 0.
std::size_t sequence_length(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    // The second byte's range rules out overlong forms, surrogates and codes above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() - at < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!is_continuation(byte(i))) return 0;
    return length;
}

}  // namespace

void append_ascii(std::string& out, std::string_view utf8) {
    std::size_t at = 0;
    while (at < utf8.size()) {
        // Runs of plain ASCII, the common case, are copied whole; eight bytes are looked at a time.
        std::size_t run = at;
        while (utf8.size() - run >= 8 && plain_ascii8(utf8.data() + run)) run += 8;
        while (run < utf8.size() && static_cast<unsigned char>(utf8[run]) - 1u < 0x7Fu) ++run;
        out.append(utf8.data() + at, run - at);
        at = run;
        if (at == utf8.size()) break;
        const auto byte = static_cast<unsigned char>(utf8[at]);
        const std::size_t length = byte == 0 ? 1 : sequence_length(utf8, at);
        out.push_back(replacement);
        at += length == 0 ? 1 : length;
    }
}

}  // namespace pelorine
