// What docs/protocol.md promises in its tables, through a real host: PLEN and PLST at the 16-bit
// limit, the volume's read-back over every level, the one playback order behind SHFL and REPT,
// and STEN armed while idle, kept through STOP and a change of track.

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using phone::reply_kind;

// Each test sends commands through the phone end of the link to a freshly started host and judges
// the host by its replies, never by its internals. The three songs from SetUp are shared by the
// tests, which tell tracks apart by the "artist - title" text of the info reply. Within a test the
// host keeps its state from one round to the next, so rounds either reset it first or rely on what
// the previous one left behind.
class protocol_tables_test : public e2e_test {
protected:
    void SetUp() override {
        // The lengths matter: x ends after 3 s, soon enough to wait for its end, while a and b
        // must outlast the checks made while they play.
        test_support::write_songs({{r.music / "a.wav", 245, "A", "a"},
                                   {r.music / "b.wav", 10, "B", "b"},
                                   {r.music / "Sub" / "x.wav", 3, "X", "x"}});
        start_connected();
    }
    // No test here stops the host itself, so this also covers a test that an ASSERT left early.
    void TearDown() override { stop_if_running(); }

    std::string path_of(std::initializer_list<std::string> names) const { return phone_path(r.music, names); }

    /// A playlist file naming x.wav `entries` times.
    std::string playlist_file(std::size_t entries) const {
        // The entry count is in the name, so each size gets its own file.
        fs::path file = r.music / ("many-" + std::to_string(entries) + ".m3u");
        std::ofstream out(file);
        const std::string line = (r.music / "Sub" / "x.wav").string() + "\n";
        for (std::size_t i = 0; i < entries; ++i) out << line;
        // The stream is closed on return, so the file is complete before the caller can send its
        // path.
        return path_of({file.filename().string()});
    }

    // Shuffle and repeat, in that order, taken from one reply so that both describe the same
    // moment.
    std::pair<bool, bool> order() {
        auto i = info();
        return {i.shuffle, i.repeat};
    }
};

TEST_F(protocol_tables_test, playlist_length_and_titles_at_the_16_bit_limit) {
    struct size_case {
        std::size_t entries;
        bool titles_sent;
    };
    // 65,535 is the largest 16-bit value. Cut to their low 16 bits, the next two counts would read
    // 0 and 1, yet PLEN must answer FF FF for all three.
    for (const size_case c : {size_case{65535, true}, size_case{65536, false}, size_case{65537, false}}) {
        SCOPED_TRACE(c.entries);
        // Empties the playlist, so that PLEN counts only the entries of this round's file.
        command("RMAL");
        tell(with_string("LADD", playlist_file(c.entries)));
        EXPECT_EQ(ask("PLEN", reply_kind::length), (bytes{0xFF, 0xFF})) << "saturated, never the low 16 bits";
        tell("PLST");
        phone::reply_timeouts t;
        t.reply = milliseconds(30000);
        auto reply = r.phone.read_reply(reply_kind::playlist, t);
        if (c.titles_sent) {
            // The failure text shows at most 32 bytes of a possibly huge reply; the min keeps
            // first() within a shorter one.
            ASSERT_TRUE(reply) << phone::to_hex(
                std::span(reply.bytes).first(std::min<std::size_t>(32, reply.bytes.size())));
            auto decoded = phone::decode_playlist(reply.bytes);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->titles.size(), c.entries);
            EXPECT_EQ(decoded->playing_index, 0xFFFF) << "nothing plays";
        } else {
            // Eleven bytes and then nothing: the phone library takes it for a cut reply.
            EXPECT_EQ(reply.bytes, (bytes{'P', 'L', 'S', 'T', 'A', 'C', 'K', 0, 0, 0, 0}));
            r.phone.discard_input();
        }
        EXPECT_EQ(ask("CHCK", reply_kind::check), bytes_of("Y")) << "in step after it";
    }
}

TEST_F(protocol_tables_test, playing_index_when_nothing_plays) {
    tell(with_string("LADD", path_of({"a.wav"})));
    tell(with_string("PLAY", path_of({"b.wav"})));
    // PLAY appends b after a and starts the new entry, hence index 1.
    ASSERT_EQ(info_until([](auto& i) { return i.playing; }).title, "B - b");
    EXPECT_EQ(playlist().playing_index, 1);
    struct stop_case {
        const char* what;
        const char* how;
    };
    // RMAL has to come last: the check after the loop needs the track that this round leaves
    // playing.
    for (const stop_case c : {stop_case{"stopped", "STOP"}, stop_case{"emptied while playing", "RMAL"}}) {
        SCOPED_TRACE(c.what);
        tell(with_string("PLAY", path_of({"b.wav"})));
        ASSERT_TRUE(info_until([](auto& i) { return i.playing; }).playing);
        command(c.how);
        EXPECT_EQ(playlist().playing_index, 0xFFFF);
    }
    EXPECT_TRUE(info().playing) << "after RMAL the track plays on";
}

// The document's table: n reads back as n - 1 for 1 to 254, 0 and 255 as they are.
TEST_F(protocol_tables_test, every_volume_level_reads_back_as_documented) {
    // An int counter, because an 8-bit one would wrap from 255 to 0 and never end the loop.
    for (int level = 0; level <= 255; ++level) {
        SCOPED_TRACE(level);
        tell(bytes{'V', 'O', 'L', 'M', static_cast<std::uint8_t>(level)});
        // For example 1 reads back as 0 and 254 as 253, so levels 0 and 1 give the same answer.
        const int documented = level == 0 || level == 255 ? level : level - 1;
        ASSERT_EQ(phone::decode_volume(ask("GVOL", reply_kind::volume)), documented);
    }
}

TEST_F(protocol_tables_test, shuffle_and_repeat_are_one_order) {
    using state = std::pair<bool, bool>;  // shuffle, repeat
    struct step {
        bytes command;
        state after;
    };
    const bytes shuffle_on{'S', 'H', 'F', 'L', 1}, shuffle_off{'S', 'H', 'F', 'L', 0};
    const bytes repeat_on{'R', 'E', 'P', 'T', 1}, repeat_off{'R', 'E', 'P', 'T', 0};
    const bytes shuffle_two{'S', 'H', 'F', 'L', 2};
    // Switching one mode on switches the other off, and an off command for either clears both. The
    // value 2 counts as off, not as on.
    const std::vector<std::vector<step>> sequences = {
        {{shuffle_on, {true, false}}, {repeat_on, {false, true}}, {shuffle_on, {true, false}}},
        {{shuffle_on, {true, false}}, {repeat_off, {false, false}}},
        {{repeat_on, {false, true}}, {shuffle_off, {false, false}}},
        {{repeat_on, {false, true}}, {shuffle_on, {true, false}}, {repeat_on, {false, true}}},
        {{repeat_on, {false, true}}, {repeat_off, {false, false}}},
        {{shuffle_on, {true, false}}, {shuffle_two, {false, false}}},
    };
    for (std::size_t s = 0; s < sequences.size(); ++s) {
        SCOPED_TRACE("sequence " + std::to_string(s));
        // Clears whichever mode the previous sequence left on; the fourth, for one, ends with
        // repeat on.
        command(shuffle_off);
        for (const auto& st : sequences[s]) {
            command(st.command);
            EXPECT_EQ(order(), st.after) << phone::to_hex(st.command);
        }
    }
    // Without its byte: the phone sends the code and then nothing for longer than a read waits.
    command(shuffle_on);
    // Shuffle must be on here, or the "off" expected below would prove nothing.
    ASSERT_EQ(order(), (state{true, false}));
    tell("SHFL");
    // Without this pause the first byte of the next command could be taken as the missing
    // argument.
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(order(), (state{false, false})) << "a missing byte is off";
    command(repeat_on);
    tell("REPT");
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(order(), (state{false, false}));
}

// Every step ends with x playing to its end; the entry after it, b or a, shows whether playback
// went on. The steps share one host and their order counts: the second sends no STEN and passes
// only if the stop in the first used up the setting.
TEST_F(protocol_tables_test, stop_after_current_is_armed_while_idle_and_kept) {
    // Entries: x (3 s), b, x, a.
    for (const auto& p : {path_of({"Sub", "x.wav"}), path_of({"b.wav"}), path_of({"Sub", "x.wav"}), path_of({"a.wav"})})
        tell(with_string("LADD", p));
    ASSERT_EQ(length_reply("PLEN"), 4);
    // The last byte picks the entry, counted from 0: first is the x at index 0, second is b at
    // index 1.
    const bytes first{'S', 'L', 'C', 'T', 0, 0}, second{'S', 'L', 'C', 'T', 0, 1};

    struct step {
        const char* what;
        std::vector<bytes> commands;
        /// Whether playback stops at the end of x, or goes on with the entry after it.
        bool stops;
    };
    // In the last step, b is selected and NEXT moves on to the x at index 2, where playback must
    // stop instead of reaching a.
    const std::vector<step> steps = {
        {"armed while idle", {bytes_of("STEN"), first}, true},
        {"once it has stopped playback it is off", {first}, false},
        {"kept through STOP", {first, bytes_of("STEN"), bytes_of("STOP"), first}, true},
        {"kept through a change of track", {second, bytes_of("STEN"), bytes_of("NEXT")}, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        for (const auto& c : s.commands) command(c);
        // x must be seen playing first; otherwise the wait below would be met at once by a host
        // that is still idle.
        ASSERT_EQ(info_until([](auto& i) { return i.playing && i.title == "X - x"; }).title, "X - x");
        auto after = info_until([](auto& i) { return !i.playing || i.title != "X - x"; });
        EXPECT_EQ(after.playing, !s.stops) << "after x: " << after.title;
        // Ends the b that plays on after the second step, so the next step starts from an idle
        // host.
        command("STOP");
    }
}

}  // namespace
}  // namespace e2e
