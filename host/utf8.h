#pragma once

// The one UTF-8 codec of the system: every layer that reads or writes UTF-8 uses it. Pure
// functions, safe on any thread.
//
// Well-formed means the Unicode definition: no overlong forms ("E0 80 80"), no surrogates
// ("ED A0 80"), nothing above U+10FFFF ("F4 90 80 80"). A byte that does not begin a well-formed
// sequence decodes as one character of size 1 (U+FFFD, not valid), so that a reader steps over
// exactly that byte and keeps whatever follows it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

/// One character read from UTF-8 text.
struct utf8_char {
    char32_t code;      ///< the code point; U+FFFD when not valid
    std::uint8_t size;  ///< bytes it takes, 1 to 4; 1 when not valid
    bool valid;
};

inline constexpr char32_t replacement_character = 0xFFFD;

/// A Unicode scalar value: a code point that UTF-8 can hold (not a surrogate, at most U+10FFFF).
constexpr bool is_scalar_value(char32_t c) noexcept { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

/// A byte that continues a sequence (10xxxxxx); no character starts there.
constexpr bool is_utf8_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

/// The character that starts at byte i of s (i < s.size()).
constexpr utf8_char decode_utf8(std::string_view s, std::size_t i = 0) noexcept {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) return {lead, 1, true};
    constexpr utf8_char invalid{replacement_character, 1, false};
    std::size_t extra;
    char32_t code;
    char32_t smallest;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, code = lead & 0x1Fu, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, code = lead & 0x0Fu, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, code = lead & 0x07u, smallest = 0x10000;
    } else {
        return invalid;
    }
    if (s.size() - i <= extra) return invalid;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (!is_utf8_continuation(b)) return invalid;
        code = (code << 6) | (b & 0x3Fu);
    }
    if (code < smallest || !is_scalar_value(code)) return invalid;
    return {code, static_cast<std::uint8_t>(extra + 1), true};
}

/// Appends the UTF-8 form of c; a code point that is not a scalar value is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

/// Whether all of s is well-formed UTF-8.
bool is_valid_utf8(std::string_view s) noexcept;

/// s with each byte that does not begin a well-formed sequence replaced by U+FFFD (text for a
/// place that takes only UTF-8; the bytes themselves are gone from it).
std::string valid_utf8(std::string_view s);

/// The length of the longest start of s of at most max_bytes that does not end inside a character:
/// a cut there keeps every whole character before it and none of the one it would split.
constexpr std::size_t utf8_prefix_length(std::string_view s, std::size_t max_bytes) noexcept {
    if (s.size() <= max_bytes) return s.size();
    std::size_t n = max_bytes;
    // s[n] is the first byte left out: when it continues a character, that character goes too.
    while (n > 0 && is_utf8_continuation(static_cast<unsigned char>(s[n]))) --n;
    return n;
}

}  // namespace host
