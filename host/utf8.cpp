/*
 * Encodes code points and checks or repairs text, leaving the decoding to decode_utf8. Repair
 * passes each decoded character, or U+FFFD for a bad byte, through append_utf8, so its output is
 * well-formed.
 */
#include "host/utf8.h"

namespace host {

void append_utf8(std::string& out, char32_t c) {
    // Replaced first, so the branches below see at most U+10FFFF, which fits four bytes.
    if (!is_scalar_value(c)) c = replacement_character;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC: its top 4 bits, then two groups of 6.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view s) noexcept {
    for (std::size_t i = 0; i < s.size();) {
        // Plain ASCII, the common case, needs no decoding.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const utf8_char c = decode_utf8(s, i);
        if (!c.valid) return false;
        i += c.size;
    }
    return true;
}

std::string valid_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    // Each replaced byte becomes three, so 8 spare bytes hold four replacements without growing
    // the buffer.
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        const auto c = decode_utf8(s, i);
        append_utf8(out, c.code);
        i += c.size;
    }
    return out;
}

}  // namespace host
