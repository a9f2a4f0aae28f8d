/*
 * Converts a guid to its registry text and back. Parsing first gathers the digits as 16 bytes in
 * text order, then assembles the fields from them with the high byte first, so the result does not
 * depend on the machine's byte order.
 */
#include "host/guid.h"

#include <cstdio>

namespace host {

std::string guid::to_string() const {
    // 38 characters and the terminating null.
    char out[39];
    std::snprintf(out, sizeof out, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3, data4[0],
                  data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
    return out;
}

std::optional<guid> guid::parse(std::string_view text) {
    // Braces are stripped only as a pair; a lone one leaves a length other than 36 and is refused.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return std::nullopt;
    std::uint8_t bytes[16];
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        // The digit groups between these dashes have even lengths (8, 4, 4, 4, 12), so the
        // two-digit loop below never crosses a dash or the end, and exactly 16 bytes are filled.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int v = 0;
        for (int k = 0; k < 2; ++k, ++i) {
            char c = text[i];
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                             : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + d;
        }
        bytes[n++] = static_cast<std::uint8_t>(v);
    }
    guid g;
    // Bytes 3A 28 8A DA give 0x3A288ADA.
    g.data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
              static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    g.data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    g.data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) g.data4[static_cast<std::size_t>(i)] = bytes[8 + i];
    return g;
}

}  // namespace host
