/*
 * Checks the replies to the phone's commands byte by byte. Each test scripts the recording player,
 * feeds four-letter codes through the fixture, and compares what the link recorded with the
 * expected bytes. Chunks keep each send or write apart, which matters where a reply must go out in
 * one call, while hex_output() gives the output as one string. The host's lines and the player's
 * recorded calls show which errors were reported and what was asked. Output accumulates within a
 * fixture, so loops over cases build a new one each time.
 */
#include <gtest/gtest.h>

#include "tests/protocol/protocol_fixture.h"

namespace protocol_test {
namespace {

using strings = std::vector<std::string>;
// Compared for equality with the host's line, so the text has to match to the last character; both
// the PLEN and the PLST tests use it.
constexpr const char* too_long_line = "ERROR : The playlist exceeds 65535 songs, it cannot be uploaded to the phone!";

TEST(check_reply, is_the_single_byte_Y_written_bare) {
    protocol_fixture f;
    f.run(bytes_of("CHCK"));
    auto chunks = f.link->chunks();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].kind, fakes::memory_connection::call::write);
    EXPECT_EQ(hex(chunks[0].data), "59");
}

TEST(version_reply, is_the_same_9_bytes_whatever_the_player_does) {
    protocol_fixture f;
    f.run(bytes_of("VERS"));
    f.player.playing = true;
    f.player.volume = 3;
    f.run(bytes_of("VERS"));
    auto v = cat({bytes_of("VERSACK"), {0x01, 0x49}});
    // The link still holds the first reply, so the expected output is the 9 bytes twice.
    EXPECT_EQ(f.hex_output(), hex(cat({v, v})));
    EXPECT_TRUE(f.player.calls().empty());
}

TEST(volume_reply, carries_the_level_byte) {
    for (std::uint8_t level : {0, 1, 200, 255}) {
        protocol_fixture f;
        f.player.volume = level;
        f.run(bytes_of("GVOL"));
        EXPECT_EQ(f.hex_output(), hex(cat({bytes_of("GVOLACK"), {level}})));
    }
}

// The reply is two bare bytes without an ACK prefix. 300 is 0x012C and goes out as 01 2C;
// 0x12345678 gives FF FF, not its low half 56 78. Sizes 65535 and 65536 give the same bytes, and
// only the error line tells them apart.
struct length_case {
    std::uint32_t size;
    bytes reply;
    bool error_line;
};

TEST(playlist_length_reply, is_the_size_big_endian_saturated_above_65535) {
    const length_case cases[] = {
        {300, {0x01, 0x2C}, false},  {0, {0x00, 0x00}, false},         {65535, {0xFF, 0xFF}, false},
        {65536, {0xFF, 0xFF}, true}, {0x12345678, {0xFF, 0xFF}, true},
    };
    for (const auto& c : cases) {
        protocol_fixture f;
        f.player.playlist_size = c.size;
        f.run(bytes_of("PLEN"));
        auto chunks = f.link->chunks();
        ASSERT_EQ(chunks.size(), 1u) << c.size;
        EXPECT_EQ(chunks[0].kind, fakes::memory_connection::call::write);
        EXPECT_EQ(hex(chunks[0].data), hex(c.reply)) << c.size;
        EXPECT_EQ(f.host.lines(), c.error_line ? strings{too_long_line} : strings{}) << c.size;
    }
}

struct info_case {
    const char* name;
    bool playing, paused, shuffle, repeat;
    std::int32_t length, position;
    std::string title;
    // Eleven fixed bytes, then the title: one state byte (01 playing, 02 paused, 03 both), length
    // and position as four bytes each with the high byte first, then shuffle and repeat. In the
    // first case 245 is 00 00 00 F5 and 61 is 00 00 00 3D.
    bytes fields;  // after "INFOACK"
};

void PrintTo(const info_case& c, std::ostream* os) { *os << c.name; }

const info_case info_cases[] = {
    {"example_of_20_bytes", true, false, false, true, 245, 61, "ab",
     cat({{0x01, 0x00, 0x00, 0x00, 0xF5, 0x00, 0x00, 0x00, 0x3D, 0x00, 0x01}, bytes_of("ab")})},
    {"stopped", false, false, false, false, 0, 0, "", {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00}},
    {"paused", true, true, true, false, 10, 5, "", {0x03, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x05, 0x01, 0x00}},
    {"paused_without_playing", false, true, false, false, 0, 0, "", {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"length_65536",
     true,
     false,
     true,
     true,
     65536,
     0,
     "",
     {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01}},
    {"negative_times_in_twos_complement",
     true,
     false,
     false,
     false,
     -1,
     -2,
     "",
     {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00}},
    {"utf8_title_unconverted", true, false, false, false, 1, 0, "Bj\xC3\xB6rk \xF0\x9F\x8E\xB5",
     cat({{0x01, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, bytes_of("Bj\xC3\xB6rk \xF0\x9F\x8E\xB5")})},
};

class info_reply : public ::testing::TestWithParam<info_case> {
protected:
    // Has to run before the command is fed, because the reply is built from the player's state
    // while the command is processed.
    void script(protocol_fixture& f) {
        const auto& c = GetParam();
        f.player.playing = c.playing;
        f.player.paused = c.paused;
        f.player.shuffle = c.shuffle;
        f.player.repeat = c.repeat;
        f.player.length = c.length;
        f.player.position = c.position;
        f.player.title = c.title;
    }
};

TEST_P(info_reply, INFO_is_one_send_of_18_plus_title_bytes) {
    protocol_fixture f;
    script(f);
    f.run(bytes_of("INFO"));
    auto chunks = f.link->chunks();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].kind, fakes::memory_connection::call::send);
    // 7 letters of INFOACK and 11 fixed bytes make 18. The title counts in bytes, not characters:
    // the UTF-8 case has 11 bytes, so its reply has 29.
    EXPECT_EQ(chunks[0].data.size(), 18 + GetParam().title.size());
    EXPECT_EQ(hex(chunks[0].data), hex(cat({bytes_of("INFOACK"), GetParam().fields})));
}

// The closing zero is a write of its own after the send, so INF2 leaves two chunks where INFO
// leaves one.
TEST_P(info_reply, INF2_is_the_same_reply_then_one_zero_byte) {
    protocol_fixture f;
    script(f);
    f.run(bytes_of("INF2"));
    auto chunks = f.link->chunks();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].kind, fakes::memory_connection::call::send);
    EXPECT_EQ(hex(chunks[0].data), hex(cat({bytes_of("INFOACK"), GetParam().fields})));
    EXPECT_EQ(chunks[1].kind, fakes::memory_connection::call::write);
    EXPECT_EQ(hex(chunks[1].data), "00");
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, info_reply, ::testing::ValuesIn(info_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// 7 letters and three 4-byte values make 19. Only the bitrate varies here; the other two fields
// are the same in every case.
TEST(detailed_info_reply, is_19_bytes_of_three_big_endian_values) {
    const struct {
        std::int32_t bitrate;
        bytes field;
    } cases[] = {{320, {0x00, 0x00, 0x01, 0x40}}, {0, {0, 0, 0, 0}}, {-1, {0xFF, 0xFF, 0xFF, 0xFF}}};
    for (const auto& c : cases) {
        protocol_fixture f;
        f.player.bitrate = c.bitrate;
        f.run(bytes_of("DINF"));
        EXPECT_EQ(f.hex_output(),
                  hex(cat({bytes_of("DINFACK"), c.field, {0x00, 0x00, 0x05, 0x39}, {0x00, 0x00, 0x00, 0x02}})));
        // The order of the calls is checked too. The outer parentheses keep the macro from
        // splitting its argument at the commas inside the braces.
        EXPECT_EQ(f.player.calls(), (strings{"get_bitrate()", "get_detail_2()", "get_detail_3()"}));
    }
}

struct playlist_case {
    const char* name;
    std::vector<std::string> titles;
    std::uint32_t playing_index;
    bytes reply;
};

void PrintTo(const playlist_case& c, std::ostream* os) { *os << c.name; }

// Must stay above playlist_cases: objects in one source file are initialized in order, and the
// table copies these bytes while it is being built.
const bytes terminator = {0x00, 0x00, 0x00, 0x00};

// Titles bring their own newline and nothing is added between them. Each character outside ASCII
// becomes a single 3F however many bytes it had, so six bytes of two characters give 3F 3F; a lone
// lead byte gives 3F and the x after it survives. The index keeps its low 16 bits, high byte
// first: 258 goes out as 01 02, 65536 as 00 00. The title with a NUL passes its length, since the
// string would otherwise end at the a.
const playlist_case playlist_cases[] = {
    {"empty", {}, 0, cat({bytes_of("PLSTACK"), {0x00, 0x00}, terminator})},
    {"two_letters_second_playing",
     {"a\n", "b\n"},
     1,
     cat({bytes_of("PLSTACK"), {0x00, 0x01}, bytes_of("a\nb\n"), terminator})},
    {"bjork_in_ascii",
     {"Bj\xC3\xB6rk\n"},
     0,
     cat({bytes_of("PLSTACK"), {0x00, 0x00}, {0x42, 0x6A, 0x3F, 0x72, 0x6B, 0x0A}, terminator})},
    {"three_byte_characters",
     {"\xE6\x97\xA5\xE6\x9C\xAC\n"},
     0,
     cat({bytes_of("PLSTACK"), {0x00, 0x00}, {0x3F, 0x3F, 0x0A}, terminator})},
    {"lone_lead_byte", {"\xC3x\n"}, 0, cat({bytes_of("PLSTACK"), {0x00, 0x00}, {0x3F, 0x78, 0x0A}, terminator})},
    {"nul_in_title_is_not_sent",
     {std::string("a\0b\n", 4)},
     0,
     cat({bytes_of("PLSTACK"), {0x00, 0x00}, bytes_of("a?b\n"), terminator})},
    {"playing_index_low_16_bits",
     {"a\n"},
     65536,
     cat({bytes_of("PLSTACK"), {0x00, 0x00}, bytes_of("a\n"), terminator})},
    {"playing_index_258", {"a\n"}, 258, cat({bytes_of("PLSTACK"), {0x01, 0x02}, bytes_of("a\n"), terminator})},
    {"no_playing_index", {"a\n"}, 0xFFFFFFFF, cat({bytes_of("PLSTACK"), {0xFF, 0xFF}, bytes_of("a\n"), terminator})},
};

class playlist_reply : public ::testing::TestWithParam<playlist_case> {};

TEST_P(playlist_reply, is_one_send_of_index_ascii_titles_and_terminator) {
    protocol_fixture f;
    f.player.titles = GetParam().titles;
    // The size is a separate field of the player, so it has to be set to agree with the titles.
    f.player.playlist_size = static_cast<std::uint32_t>(GetParam().titles.size());
    f.player.playing_index = GetParam().playing_index;
    f.run(bytes_of("PLST"));
    auto chunks = f.link->chunks();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].kind, fakes::memory_connection::call::send);
    EXPECT_EQ(hex(chunks[0].data), hex(GetParam().reply));
    EXPECT_TRUE(f.host.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(cases, playlist_reply, ::testing::ValuesIn(playlist_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Titles are plain ASCII and pass into the reply unchanged, so the expected bytes can be built
// straight from them; the numbers make a missing or swapped entry visible.
std::vector<std::string> numbered_titles(std::size_t count) {
    std::vector<std::string> titles;
    titles.reserve(count);
    for (std::size_t i = 0; i < count; ++i) titles.push_back("Artist " + std::to_string(i) + " - Title\n");
    return titles;
}

// 65535 is the largest size accepted. The last entry is playing, and its index 65534 is sent as FF
// FE.
TEST(playlist_reply_size, of_65535_entries_is_sent_in_full) {
    protocol_fixture f;
    f.player.titles = numbered_titles(65535);
    f.player.playlist_size = 65535;
    f.player.playing_index = 65534;
    f.run(bytes_of("PLST"));

    bytes expected = cat({bytes_of("PLSTACK"), {0xFF, 0xFE}});
    for (const auto& t : f.player.titles) expected.insert(expected.end(), t.begin(), t.end());
    expected.insert(expected.end(), terminator.begin(), terminator.end());
    auto chunks = f.link->chunks();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].data.size(), expected.size());
    EXPECT_TRUE(chunks[0].data == expected);
    EXPECT_TRUE(f.host.lines().empty());
}

TEST(playlist_reply_size, of_65536_entries_is_refused_with_the_error_line_and_11_bytes) {
    protocol_fixture f;
    f.player.titles = numbered_titles(65536);
    f.player.playlist_size = 65536;
    f.run(bytes_of("PLST"));
    // 7 + 4 = 11 bytes: the index is left out too, which makes this reply two bytes shorter than
    // the 13 of an empty playlist.
    EXPECT_EQ(f.hex_output(), hex(cat({bytes_of("PLSTACK"), terminator})));
    EXPECT_EQ(f.host.lines(), strings{too_long_line});
    // Neither the titles nor the playing index are asked for.
    EXPECT_EQ(f.player.calls(), strings{"get_playlist_size()"});
}

}  // namespace
}  // namespace protocol_test
