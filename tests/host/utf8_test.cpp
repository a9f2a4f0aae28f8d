#include "host/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// Decodes all of s the way every reader in the system walks text.
std::vector<host::utf8_char> decode_all(std::string_view s) {
    std::vector<host::utf8_char> out;
    for (std::size_t i = 0; i < s.size(); i += out.back().size) out.push_back(host::decode_utf8(s, i));
    return out;
}

struct decode_case {
    const char* name;
    std::string bytes;
    std::u32string codes;  ///< one code a character, U+FFFD for each byte that starts none
    bool valid;
};

TEST(utf8, decodes_well_formed_text_and_steps_over_each_bad_byte) {
    using namespace std::string_literals;
    const decode_case cases[] = {
        {"empty", "", U"", true},
        {"ascii and nul", "a\0z"s, U"a\0z"s, true},
        {"two bytes", "caf\xC3\xA9", U"caf\u00E9", true},
        {"three bytes", "\xE2\x82\xAC", U"\u20AC", true},
        {"four bytes", "\xF0\x9F\x8E\xB5", U"\U0001F3B5", true},
        {"edges", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         U"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF", true},
        {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},
        {"last surrogate", "\xED\xBF\xBF", U"\uFFFD\uFFFD\uFFFD", false},
        {"overlong three", "\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD", false},
        {"overlong two", "\xC0\xAF", U"\uFFFD\uFFFD", false},
        {"overlong four", "\xF0\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        {"above the code space", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        {"lead F5", "\xF5\x80", U"\uFFFD\uFFFD", false},
        {"lone continuation", "a\x80z", U"a\uFFFDz", false},
        {"cut short at the end", "a\xE2\x82", U"a\uFFFD\uFFFD", false},
        {"cut short by ascii", "\xE2\x82z", U"\uFFFD\uFFFDz", false},
        {"cut short by a lead", "\xC3\xC3\xA9", U"\uFFFD\u00E9", false},
    };
    for (const auto& c : cases) {
        std::u32string codes;
        std::size_t bytes = 0;
        for (const auto& d : decode_all(c.bytes)) {
            codes += d.code;
            bytes += d.size;
            EXPECT_EQ(d.valid, d.code < 0x80 || d.size > 1) << c.name;
        }
        EXPECT_EQ(codes, c.codes) << c.name;
        EXPECT_EQ(bytes, c.bytes.size()) << c.name;
        EXPECT_EQ(host::is_valid_utf8(c.bytes), c.valid) << c.name;
        // The text made valid is the decoded characters written out again.
        std::string again;
        for (char32_t code : c.codes) host::append_utf8(again, code);
        EXPECT_EQ(host::valid_utf8(c.bytes), again) << c.name;
    }
}

struct encode_case {
    char32_t code;
    std::string bytes;
};

TEST(utf8, encodes_scalar_values_and_replaces_the_rest) {
    const encode_case cases[] = {
        {U'A', "A"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},  // a surrogate has no UTF-8 form
        {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},  // past the code space
        {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        host::append_utf8(out, c.code);
        EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<std::uint32_t>(c.code);
        const auto back = host::decode_utf8(c.bytes);
        EXPECT_EQ(back.size, c.bytes.size());
        EXPECT_EQ(back.code, host::is_scalar_value(c.code) ? c.code : host::replacement_character);
    }
}

}  // namespace

namespace {

TEST(utf8_prefix_length, a_cut_keeps_whole_characters_only) {
    struct row {
        std::string_view text;
        std::size_t max;
        std::size_t expected;
    };
    const row rows[] = {
        {"abc", 5, 3},                       // short enough: all of it
        {"abcdef", 4, 4},                    // plain ASCII: exactly the bound
        {"ab\xC3\xA9", 4, 4},                // a two-byte character that fits whole
        {"ab\xC3\xA9", 3, 2},                // cut inside it: it goes
        {"\xE2\x82\xAC\xE2\x82\xAC", 4, 3},  // the second euro sign would be split
        {"\xF0\x9F\x8E\xB5x", 3, 0},         // a four-byte character cut anywhere inside goes whole
        {"\xF0\x9F\x8E\xB5x", 4, 4},
        {"", 0, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(host::utf8_prefix_length(r.text, r.max), r.expected) << "max " << r.max << " of " << r.text.size();
}

}  // namespace
