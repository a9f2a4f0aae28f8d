#include "protocol/ascii.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/utf8.h"

namespace pelorine {
namespace {

constexpr char replacement = '?';

/// True when none of the eight bytes at `p` is 0x00 or 0x80 and above.
bool plain_ascii8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const std::uint64_t zero_byte = (v - ones) & ~v & highs;
    return ((v & highs) | zero_byte) == 0;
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
        // A NUL, an invalid byte and a whole character above U+007F each become one "?".
        out.push_back(replacement);
        at += host::decode_utf8(utf8, at).size;
    }
}

}  // namespace pelorine
