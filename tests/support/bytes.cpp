/*
 * Builds byte strings from text or from parts, and prints them as upper-case hex.
 */
#include "tests/support/bytes.h"

namespace test_support {

bytes bytes_of(std::string_view text) { return bytes(text.begin(), text.end()); }

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string hex(const bytes& data) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i) out += ' ';
        // High four bits first: {0x0A, 0xFF} becomes "0A FF".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

}  // namespace test_support
