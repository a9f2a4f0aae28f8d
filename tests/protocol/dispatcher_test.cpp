#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "protocol/argument_reader.h"
#include "protocol/command_table.h"
#include "tests/protocol/protocol_fixture.h"

namespace protocol_test {
namespace {

using strings = std::vector<std::string>;

struct command_case {
    const char* name;
    bytes input;
    strings actions;  // control calls that change the player, in order
    bytes reply;      // everything written to the link
};

void PrintTo(const command_case& c, std::ostream* os) { *os << c.name; }

bytes path_argument(std::string_view path) {
    return cat({{static_cast<std::uint8_t>(path.size() >> 8), static_cast<std::uint8_t>(path.size())}, bytes_of(path)});
}

// Every command of the table, with its arguments, and the cases around byte order, signedness, the
// zero rule and short arguments. Each input ends with "STOP" where the point is that the link stays
// in step after the command: stop() then shows that exactly the argument bytes were consumed.
const command_case command_cases[] = {
    {"PLAY",
     cat({bytes_of("PLAY"), path_argument("/m/Music\\Jazz\\x.flac"), bytes_of("STOP")}),
     {"play_file(/m/Music\\Jazz\\x.flac)", "stop()"},
     {}},
    {"LADD",
     cat({bytes_of("LADD"), path_argument("/m/Music\\a.mp3"), bytes_of("STOP")}),
     {"add_file(/m/Music\\a.mp3)", "stop()"},
     {}},
    {"STRT", bytes_of("STRT"), {"resume_or_play()"}, {}},
    {"PAUS", bytes_of("PAUS"), {"toggle_pause()"}, {}},
    {"STOP", bytes_of("STOP"), {"stop()"}, {}},
    {"FADE", bytes_of("FADE"), {"fade_out()"}, {}},
    {"NEXT", bytes_of("NEXT"), {"next_track(false)"}, {}},
    {"PREV", bytes_of("PREV"), {"previous_track()"}, {}},
    {"FFWD", bytes_of("FFWD"), {"seek_forward(5)"}, {}},
    {"RWND", bytes_of("RWND"), {"seek_backward(5)"}, {}},
    {"SEEK_300", cat({bytes_of("SEEK"), {0x00, 0x00, 0x01, 0x2C}, bytes_of("STOP")}), {"seek_to(300)", "stop()"}, {}},
    {"SEEK_minus_1", cat({bytes_of("SEEK"), {0xFF, 0xFF, 0xFF, 0xFF}}), {"seek_to(-1)"}, {}},
    {"SEEK_minus_2", cat({bytes_of("SEEK"), {0xFF, 0xFF, 0xFF, 0xFE}}), {"seek_to(-2)"}, {}},
    {"SEEK_most_negative", cat({bytes_of("SEEK"), {0x80, 0x00, 0x00, 0x00}}), {"seek_to(-2147483648)"}, {}},
    {"SEEK_byte_order", cat({bytes_of("SEEK"), {0x01, 0x02, 0x03, 0x04}}), {"seek_to(16909060)"}, {}},
    {"STEN", bytes_of("STEN"), {"set_stop_at_end(true)"}, {}},
    {"VOLM_full", cat({bytes_of("VOLM"), {0xFF}, bytes_of("STOP")}), {"set_volume(255)", "stop()"}, {}},
    {"VOLM_zero", cat({bytes_of("VOLM"), {0x00}}), {"set_volume(0)"}, {}},
    {"SHFL_on", cat({bytes_of("SHFL"), {0x01}, bytes_of("STOP")}), {"set_shuffle(true)", "stop()"}, {}},
    {"SHFL_two_is_off", cat({bytes_of("SHFL"), {0x02}}), {"set_shuffle(false)"}, {}},
    {"SHFL_zero_is_off", cat({bytes_of("SHFL"), {0x00}}), {"set_shuffle(false)"}, {}},
    {"SHFL_missing_is_off", bytes_of("SHFL"), {"set_shuffle(false)"}, {}},
    {"REPT_on", cat({bytes_of("REPT"), {0x01}, bytes_of("STOP")}), {"set_repeat(true)", "stop()"}, {}},
    {"REPT_two_is_off", cat({bytes_of("REPT"), {0x02}}), {"set_repeat(false)"}, {}},
    {"REPT_FF_is_off", cat({bytes_of("REPT"), {0xFF}}), {"set_repeat(false)"}, {}},
    {"REPT_missing_is_off", bytes_of("REPT"), {"set_repeat(false)"}, {}},
    {"SLCT_256", cat({bytes_of("SLCT"), {0x01, 0x00}, bytes_of("STOP")}), {"play_item(256)", "stop()"}, {}},
    {"SLCT_unsigned", cat({bytes_of("SLCT"), {0xFF, 0xFF}}), {"play_item(65535)"}, {}},
    {"RMAL", bytes_of("RMAL"), {"clear_playlist()"}, {}},
    {"CHCK", bytes_of("CHCK"), {}, bytes_of("Y")},
    {"VERS", bytes_of("VERS"), {}, cat({bytes_of("VERSACK"), {0x01, 0x49}})},
    {"GVOL", bytes_of("GVOL"), {}, cat({bytes_of("GVOLACK"), {0x80}})},
    {"PLEN", bytes_of("PLEN"), {}, {0x01, 0x2C}},
    {"INFO",
     bytes_of("INFO"),
     {},
     cat({bytes_of("INFOACK"), {0x01, 0x00, 0x00, 0x00, 0xF5, 0x00, 0x00, 0x00, 0x3D, 0x00, 0x01}, bytes_of("ab")})},
    {"INF2",
     bytes_of("INF2"),
     {},
     cat({bytes_of("INFOACK"),
          {0x01, 0x00, 0x00, 0x00, 0xF5, 0x00, 0x00, 0x00, 0x3D, 0x00, 0x01},
          bytes_of("ab"),
          {0x00}})},
    {"DINF",
     bytes_of("DINF"),
     {},
     cat({bytes_of("DINFACK"), {0x00, 0x00, 0x01, 0x40, 0x00, 0x00, 0x05, 0x39, 0x00, 0x00, 0x00, 0x02}})},
    {"PLST",
     bytes_of("PLST"),
     {},
     cat({bytes_of("PLSTACK"), {0x00, 0x01}, bytes_of("a\nb\n"), {0x00, 0x00, 0x00, 0x00}})},
    // The music folder does not exist: the listing has no records.
    {"LIST", bytes_of("LIST"), {}, cat({bytes_of("LISTACK"), {0xFF, 0x00}})},
    {"DLST",
     cat({bytes_of("DLST"), path_argument("/m/Music\\Jazz"), bytes_of("STOP")}),
     {"stop()"},
     cat({bytes_of("LISTACK"), {0xFF, 0x00}})},
    // The argument is read and not used; nothing plays, so the size is 0.
    {"FINF",
     cat({bytes_of("FINF"), path_argument("whatever"), bytes_of("STOP")}),
     {"stop()"},
     cat({bytes_of("FINFACK"), {0x00, 0x00, 0x00, 0x00}})},
    // A fixed-width argument that arrives short is not acted on; the next code is read after it.
    {"SEEK_short", cat({bytes_of("SEEK"), {0x00, 0x00}}), {}, {}},
    {"SLCT_short", cat({bytes_of("SLCT"), {0x01}}), {}, {}},
    {"VOLM_missing", bytes_of("VOLM"), {}, {}},
    // Codes are case-sensitive; unknown codes are dropped and the next four bytes form the next code.
    {"lower_case_play", cat({bytes_of("play"), bytes_of("STOP")}), {"stop()"}, {}},
    {"unknown_code", cat({bytes_of("ZZZZ"), bytes_of("CHCK")}), {}, bytes_of("Y")},
    {"sequence", cat({bytes_of("CHCK"), bytes_of("STRT"), bytes_of("CHCK")}), {"resume_or_play()"}, bytes_of("YY")},
};

class command_test : public ::testing::TestWithParam<command_case> {};

TEST_P(command_test, runs_the_control_call_and_writes_the_reply) {
    protocol_fixture f;
    f.player.volume = 0x80;
    f.player.playlist_size = 300;
    f.player.playing = true;
    f.player.length = 245;
    f.player.position = 61;
    f.player.repeat = true;
    f.player.title = "ab";
    f.player.bitrate = 320;
    f.player.titles = {"a\n", "b\n"};
    f.player.playing_index = 1;

    f.run(GetParam().input);

    EXPECT_EQ(f.player.actions(), GetParam().actions);
    EXPECT_EQ(f.hex_output(), hex(GetParam().reply));
    EXPECT_EQ(f.link->pending(), 0u);
    EXPECT_EQ(f.host.lines(), strings{});
}

INSTANTIATE_TEST_SUITE_P(every_command, command_test, ::testing::ValuesIn(command_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(command_table, holds_the_28_codes_once_each) {
    std::set<std::uint32_t> codes;
    for (const auto& entry : pelorine::command_table()) {
        codes.insert(entry.code);
        EXPECT_NE(entry.handler, nullptr);
    }
    EXPECT_EQ(codes.size(), 28u);
    std::set<std::uint32_t> tested;
    for (const auto& c : command_cases)
        if (c.input.size() >= 4) tested.insert(code_of(std::string(c.input.begin(), c.input.begin() + 4)));
    for (auto code : codes) EXPECT_TRUE(tested.count(code)) << "no case for code " << std::hex << code;
}

TEST(command_code, puts_the_first_letter_in_the_lowest_byte) {
    EXPECT_EQ(pelorine::command_code("INFO"), 0x4F464E49u);
    EXPECT_EQ(pelorine::find_command(0x4F464E49u)->code, 0x4F464E49u);
    EXPECT_EQ(pelorine::find_command(code_of("info")), nullptr);
    EXPECT_EQ(pelorine::find_command(code_of("OFNI")), nullptr);
}

TEST(dispatcher, next_passes_the_random_next_setting) {
    protocol_fixture f;
    f.protocol.set_random_next(true);
    f.run(bytes_of("NEXT"));
    f.protocol.set_random_next(false);
    f.run(bytes_of("NEXT"));
    EXPECT_EQ(f.player.actions(), (strings{"next_track(true)", "next_track(false)"}));
}

TEST(dispatcher, fixed_width_argument_cut_short_by_a_pause_drops_the_command_only) {
    // The phone sends "SEEK" and two bytes, pauses, then sends "STOP": the seek is not acted on and
    // the next code is read where the reader finds it.
    protocol_fixture f;
    f.link->feed_chunk(cat({bytes_of("SEEK"), {0x00, 0x00}}));
    f.link->feed(bytes_of("STOP"));
    f.run();
    EXPECT_EQ(f.player.actions(), strings{"stop()"});
    // One read for the code, one of exactly the argument's width, then the next code.
    auto lengths = f.link->read_lengths();
    ASSERT_GE(lengths.size(), 3u);
    EXPECT_EQ(lengths[1], 4u);
}

TEST(dispatcher, unknown_code_reads_writes_and_logs_nothing) {
    protocol_fixture f;
    f.link->feed(bytes_of("STOP"));
    for (const char* letters : {"play", "Play", "PLA ", "\x00\x00\x00\x00", "ACK\x01"})
        f.protocol.process_command(code_of(std::string_view(letters, 4)));
    EXPECT_EQ(f.link->read_lengths().size(), 0u);
    EXPECT_EQ(f.link->pending(), 4u);
    EXPECT_TRUE(f.link->chunks().empty());
    EXPECT_TRUE(f.host.lines().empty());
    EXPECT_TRUE(f.player.calls().empty());
}

TEST(dispatcher, off_the_main_thread_writes_one_error_line_and_reads_nothing) {
    protocol_fixture f;
    f.link->feed(cat({bytes_of("SEEK"), {0x00, 0x00, 0x01, 0x2C}}));
    std::thread other([&] { f.protocol.process_command(pelorine::command_code("SEEK")); });
    other.join();
    EXPECT_EQ(f.host.lines(), strings{"ERROR : process_command() called from outside of main thread."});
    EXPECT_EQ(f.link->pending(), 8u);
    EXPECT_TRUE(f.player.calls().empty());
    EXPECT_TRUE(f.link->chunks().empty());
}

TEST(dispatcher, each_reply_is_handed_to_the_link_in_one_call) {
    // INF2 is the one reply of two calls (the reply, then its closing 0x00).
    struct expectation {
        const char* code;
        std::size_t calls;
    };
    for (auto [code, calls] : {expectation{"CHCK", 1},
                               {"VERS", 1},
                               {"GVOL", 1},
                               {"PLEN", 1},
                               {"INFO", 1},
                               {"INF2", 2},
                               {"DINF", 1},
                               {"PLST", 1},
                               {"LIST", 1}}) {
        protocol_fixture f;
        f.run(bytes_of(code));
        EXPECT_EQ(f.link->chunks().size(), calls) << code;
    }
}

// read_string, on its own, over the in-memory link.
struct string_case {
    const char* name;
    std::vector<bytes> chunks;  // each fed as a chunk: reads stop at its end
    std::string text;
    std::size_t read_errors;
    std::size_t left_on_link;
};

void PrintTo(const string_case& c, std::ostream* os) { *os << c.name; }

const string_case string_cases[] = {
    {"empty", {{0x00, 0x00}}, "", 0, 0},
    {"plain", {cat({{0x00, 0x03}, bytes_of("abc")})}, "abc", 0, 0},
    {"utf8_kept", {cat({{0x00, 0x06}, bytes_of("Bj\xC3\xB6rk")})}, "Bj\xC3\xB6rk", 0, 0},
    {"nul_ends_text_all_bytes_consumed",
     {cat({{0x00, 0x05}, {0x61, 0x62, 0x00, 0x63, 0x64}, bytes_of("STOP")})},
     "ab",
     0,
     4},
    {"leading_nul", {cat({{0x00, 0x02}, {0x00, 0x61}})}, "", 0, 0},
    {"bytes_after_the_length_stay", {cat({{0x00, 0x02}, bytes_of("abcd")})}, "ab", 0, 2},
    {"big_endian_length", {cat({{0x01, 0x00}, bytes(256, 'x')})}, std::string(256, 'x'), 0, 0},
    {"longest", {cat({{0xFF, 0xFF}, bytes(65535, 'y')})}, std::string(65535, 'y'), 0, 0},
    {"nothing_arrives", {}, "", 1, 0},
    {"length_cut_short", {{0x00}}, "", 1, 0},
    // The one byte that arrived is the high byte; the missing low byte counts as 0: N = 256.
    {"length_cut_short_high_byte", {{0x01}, bytes_of("abc")}, "abc", 2, 0},
    {"body_cut_short", {cat({{0x00, 0x05}, bytes_of("ab")}), bytes_of("STOP")}, "ab", 1, 4},
    {"body_missing", {{0x00, 0x05}}, "", 1, 0},
};

class read_string_test : public ::testing::TestWithParam<string_case> {};

TEST_P(read_string_test, reads_length_and_body) {
    fakes::fake_host host;
    fakes::memory_connection link;
    for (const auto& c : GetParam().chunks) link.feed_chunk(c);

    EXPECT_EQ(pelorine::read_string(link), GetParam().text);

    strings errors(GetParam().read_errors, "ERROR : Read error!");
    EXPECT_EQ(host.lines(), errors);
    EXPECT_EQ(link.pending(), GetParam().left_on_link);
    // The length with one read of 2, the body (when there is one) with one read of exactly N.
    auto lengths = link.read_lengths();
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(lengths[0], 2u);
    EXPECT_LE(lengths.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(cases, read_string_test, ::testing::ValuesIn(string_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(dispatcher, command_with_a_short_string_still_runs_with_what_arrived) {
    protocol_fixture f;
    f.link->feed_chunk(cat({bytes_of("LADD"), {0x00, 0x20}, bytes_of("/m/Music\\a.mp3")}));
    f.run();
    EXPECT_EQ(f.player.actions(), strings{"add_file(/m/Music\\a.mp3)"});
    EXPECT_EQ(f.host.lines(), strings{"ERROR : Read error!"});
}

}  // namespace
}  // namespace protocol_test
