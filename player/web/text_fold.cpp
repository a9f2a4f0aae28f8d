/*
 * Reduces text to a plain form, so that two spellings of a name can be compared byte by byte.
 * fold_for_find walks the UTF-8 once and sends each character down the first branch that fits:
 * ASCII, an undecodable byte, a combining mark, one of the two Latin tables, or lower() for the
 * rest. Both sides of a comparison must pass through it, and no state is kept between calls.
 */
#include "player/web/text_fold.h"

#include "host/utf8.h"

namespace pelorine::player::web {
namespace {

// U+00C0 to U+00FF, each as its folded form; "" keeps the character.
constexpr const char* latin1[64] = {"a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
                                    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "ss",
                                    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
                                    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y"};

// U+0100 to U+017F by ranges: the last code point of each range and its folded form.
struct range {
    char32_t last;
    const char* folded;
};
// The order must stay ascending: the first entry whose last is not below the character wins, so
// U+011F passes 0x11B and stops at 0x123, "g". The closing 0x17F guarantees a match.
constexpr range latin_a[] = {{0x105, "a"}, {0x10D, "c"},  {0x111, "d"}, {0x11B, "e"}, {0x123, "g"}, {0x127, "h"},
                             {0x131, "i"}, {0x133, "ij"}, {0x135, "j"}, {0x138, "k"}, {0x142, "l"}, {0x14B, "n"},
                             {0x151, "o"}, {0x153, "oe"}, {0x159, "r"}, {0x161, "s"}, {0x167, "t"}, {0x173, "u"},
                             {0x175, "w"}, {0x178, "y"},  {0x17E, "z"}, {0x17F, "s"}};

bool combining(char32_t c) {
    return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

char32_t lower(char32_t c) {
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;  // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic
    // These capitals lie 0x50 below their small letters, not 0x20: U+0401 becomes U+0451.
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

}  // namespace

std::string fold_for_find(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b);
            ++i;
            continue;
        }
        auto ch = host::decode_utf8(text, i);
        if (!ch.valid) {
            // Only one byte is passed over, so a valid character right after a stray byte is still
            // decoded and folded.
            out += text[i];
            ++i;
            continue;
        }
        i += ch.size;
        const char32_t c = ch.code;
        if (combining(c)) continue;
        if (c >= 0xC0 && c <= 0xFF && *latin1[c - 0xC0]) {
            out += latin1[c - 0xC0];
            continue;
        }
        if (c >= 0x100 && c <= 0x17F) {
            for (const auto& r : latin_a)
                if (c <= r.last) {
                    out += r.folded;
                    break;
                }
            continue;
        }
        host::append_utf8(out, lower(c));
    }
    return out;
}

}  // namespace pelorine::player::web
