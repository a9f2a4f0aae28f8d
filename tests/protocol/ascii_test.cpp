/*
 * Checks that pelorine::to_ascii turns UTF-8 text into bytes from 1 to 127. A table pairs inputs
 * with exact outputs, and a sweep over byte values checks the output range alone.
 */
#include "protocol/ascii.h"

#include <gtest/gtest.h>

namespace {

struct ascii_case {
    const char* name;
    std::string utf8;
    std::string ascii;
};

void PrintTo(const ascii_case& c, std::ostream* os) { *os << c.name; }

// A valid sequence of several bytes becomes one question mark, while a malformed one gives one per
// byte: E0 80 AF yields three. The NUL case passes its length, 3, because a bare literal would end
// at the NUL.
const ascii_case cases[] = {
    {"plain_ascii_and_line_feed", "Abc 123 ~\x7F\n", "Abc 123 ~\x7F\n"},
    {"two_byte_character", "Bj\xC3\xB6rk", "Bj?rk"},
    {"three_byte_characters", "\xE6\x97\xA5\xE6\x9C\xAC", "??"},
    {"four_byte_character", "a\xF0\x9F\x8E\xB5z", "a?z"},
    {"highest_code_point", "\xF4\x8F\xBF\xBF", "?"},
    {"lone_lead_byte_then_letter", "\xC3x", "?x"},
    {"lone_continuation_bytes", "\x80\xBF", "??"},
    {"overlong_slash", "\xC0\xAF", "??"},
    {"overlong_three_bytes", "\xE0\x80\xAF", "???"},
    {"surrogate", "\xED\xA0\x80", "???"},
    {"above_the_highest_code_point", "\xF4\x90\x80\x80", "????"},
    {"invalid_lead_bytes", "\xF5\xFF", "??"},
    {"sequence_cut_at_the_end", "a\xE2\x82", "a??"},
    {"nul_becomes_replacement", std::string("a\0b", 3), "a?b"},
    {"empty", "", ""},
};

class to_ascii_test : public ::testing::TestWithParam<ascii_case> {};

TEST_P(to_ascii_test, keeps_ascii_and_replaces_each_other_character_once) {
    const std::string out = pelorine::to_ascii(GetParam().utf8);
    EXPECT_EQ(out, GetParam().ascii);
    // Where char is signed, bytes from 0x80 up are negative and fail the lower bound; where it is
    // unsigned, they fail the upper one.
    for (char c : out) EXPECT_TRUE(c >= 0x01 && c <= 0x7F);
}

INSTANTIATE_TEST_SUITE_P(cases, to_ascii_test, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(to_ascii, every_byte_value_gives_bytes_between_1_and_127) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // As third byte after E2 82, the values 0x80 to 0xBF complete a character and the others break
    // it.
    for (int i = 0; i < 256; ++i) all += "\xE2\x82" + std::string(1, static_cast<char>(i));
    for (char c : pelorine::to_ascii(all)) ASSERT_TRUE(c >= 0x01 && c <= 0x7F);
}

}  // namespace
