// Phone commands through the protocol engine and the player control to the real embedded player:
// each command's effect is read back from the host's services, and each reply is compared with what
// the host reports.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/integration/player_rig.h"

namespace integration {
namespace {

/// The fields of an "INFO" reply.
struct info_reply {
    // The defaults are values that no test expects, so a reply too short to parse also fails the
    // field comparisons.
    std::uint8_t state = 0xEE;
    std::int32_t length = -1;
    std::int32_t position = -1;
    std::uint8_t shuffle = 0xEE;
    std::uint8_t repeat = 0xEE;
    std::string title;
};

// Splits the reply at fixed offsets: a 7-byte tag, the state at 7, big-endian length at 8 and
// position at 12, shuffle at 16, repeat at 17, and the title from 18 to the end.
info_reply parse_info(const bytes& reply) {
    info_reply out;
    EXPECT_GE(reply.size(), 18u) << hex(reply);
    // ASSERT macros can only leave a void function, so the failure is recorded with EXPECT and
    // this return keeps the reads below inside the buffer.
    if (reply.size() < 18) return out;
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + 7), "INFOACK");
    out.state = reply[7];
    out.length = static_cast<std::int32_t>(read_be32(reply, 8));
    out.position = static_cast<std::int32_t>(read_be32(reply, 12));
    out.shuffle = reply[16];
    out.repeat = reply[17];
    out.title.assign(reply.begin() + 18, reply.end());
    return out;
}

using test_support::cat;

// Adds two files without starting playback, then plays a third and selects the second, checking
// after each step that the playlist and the playing index moved as the command implies.
TEST(protocol_on_player, play_and_ladd_grow_the_hosts_active_playlist) {
    player_rig rig(true);
    auto pm = rig.playlists();
    const std::string a = rig.make_wav("a.wav", 30);
    const std::string b = rig.make_wav("Jazz/b.wav", 30);
    const std::string c = rig.make_wav("c.wav", 30);
    // The phone writes paths with backslashes.
    const std::string b_phone = rig.music_folder() + "\\Jazz\\b.wav";

    // The count comes back as two bare bytes, without the tag that the INFO and PLST replies start
    // with.
    EXPECT_EQ(rig.command("PLEN"), be16(0));
    EXPECT_EQ(rig.command("LADD", string_argument(a)), bytes{});
    EXPECT_EQ(rig.command("LADD", string_argument(b_phone)), bytes{});
    EXPECT_EQ(rig.active_count(), 2u);
    EXPECT_FALSE(rig.playback()->is_playing()) << "adding leaves playback alone";
    EXPECT_FALSE(pm->playlist_is_item_selected(0, 0));
    EXPECT_FALSE(pm->playlist_is_item_selected(0, 1));

    // PLAY appends, selects and starts in one command: with two entries present, the new one gets
    // index 2.
    EXPECT_EQ(rig.command("PLAY", string_argument(c)), bytes{});
    EXPECT_EQ(rig.active_count(), 3u);
    EXPECT_TRUE(pm->playlist_is_item_selected(0, 2));
    EXPECT_TRUE(rig.playback()->is_playing());
    EXPECT_EQ(rig.playing_index(), 2u);
    EXPECT_EQ(rig.command("PLEN"), be16(3));

    // The item added by its phone path plays its native file.
    EXPECT_EQ(rig.command("SLCT", be16(1)), bytes{});
    // SLCT counts from zero and starts the entry, so argument 1 moves playback from index 2 to the
    // second file added.
    EXPECT_EQ(rig.playing_index(), 1u);
    EXPECT_EQ(pm->playlist_get_focus_item(0), 1u);
    host::track_ptr now;
    ASSERT_TRUE(rig.playback()->get_now_playing(now));
    // The track keeps the backslash path as it was sent, although the file on disk is Jazz/b.wav.
    EXPECT_EQ(now->get_location().path, "file://" + b_phone);
    // The file has no tags: the artist shows as "?" and the title as the file name without its
    // extension. The format's fallback would have shown "b.wav".
    EXPECT_EQ(parse_info(rig.command("INFO")).title, "? - b");
    EXPECT_TRUE(rig.errors().empty()) << rig.errors().front();

    // A path outside the music folder is refused before the player sees it.
    const std::string outside = (rig.folder->path() / "elsewhere.wav").string();
    // Written directly, since make_wav only writes below the music folder. The file exists and is
    // valid audio, so its location is the only ground for refusal.
    write_wav(outside, 1, 8000, 1);
    EXPECT_EQ(rig.command("PLAY", string_argument(outside)), bytes{});
    EXPECT_EQ(rig.active_count(), 3u);
    EXPECT_EQ(rig.playing_index(), 1u);
    // The list was empty before this command, so the one line comes from the refusal.
    EXPECT_EQ(rig.errors().size(), 1u);
    // Bytes left on the link would be taken as the start of the next command's argument.
    EXPECT_EQ(rig.link->pending(), 0u) << "the argument was read in full";
}

// One playing track: the tags and duration to write, and the length in whole seconds and title
// that INFO must report.
struct now_playing_case {
    const char* name;
    std::map<std::string, std::string> tags;
    double seconds;
    std::int32_t length;
    const char* title;
};
// GoogleTest finds this by overload and prints the case name on failure instead of the raw bytes
// of the struct.
void PrintTo(const now_playing_case& c, std::ostream* os) { *os << c.name; }

// Adds nothing to its base; TEST_P needs a distinct class to tie the test to its list of values.
class now_playing : public ::testing::TestWithParam<now_playing_case> {};

// Plays in real time, so that the position read straight after PLAY is still within the first two
// seconds.
TEST_P(now_playing, info_reports_the_playing_track_with_its_length_and_formatted_title) {
    const auto& c = GetParam();
    player_rig rig(false);
    rig.command("PLAY", string_argument(rig.make_wav("track.wav", c.seconds, 8000, 1, c.tags)));

    const bytes reply = rig.command("INFO");
    const info_reply info = parse_info(reply);
    EXPECT_EQ(info.state, 0x01);
    EXPECT_EQ(info.length, c.length);
    EXPECT_GE(info.position, 0);
    EXPECT_LE(info.position, 2);
    EXPECT_EQ(info.shuffle, 0);
    EXPECT_EQ(info.repeat, 0);
    EXPECT_EQ(info.title, c.title) << hex(reply);
    // The title has neither length prefix nor terminator, so it ends with the reply: "? - track"
    // is 9 bytes and gives 27 in all.
    EXPECT_EQ(reply.size(), 18 + std::string_view(c.title).size());

    const bytes terminated = rig.command("INF2");
    // INF2 sends the INFO layout with one zero byte after the title. The size is asserted first,
    // because back() on an empty reply would be undefined.
    ASSERT_EQ(terminated.size(), reply.size() + 1);
    EXPECT_EQ(terminated.back(), 0x00);
    // The final zero is cut off first, since parse_info would count it as part of the title.
    EXPECT_EQ(parse_info(bytes(terminated.begin(), terminated.end() - 1)).title, c.title);
}

// The 245.5-second file must report 245, so the length is cut and not rounded. The last case
// expects the UTF-8 bytes of the tags to arrive unchanged, unlike in a PLST reply.
INSTANTIATE_TEST_SUITE_P(protocol_on_player, now_playing,
                         ::testing::Values(now_playing_case{"artist_and_title",
                                                            {{"ARTIST", "Miles Davis"}, {"TITLE", "So What"}},
                                                            245.5,
                                                            245,
                                                            "Miles Davis - So What"},
                                           now_playing_case{"untagged", {}, 61.0, 61, "? - track"},
                                           now_playing_case{"utf8_unconverted",
                                                            {{"ARTIST", "Sigur R\xC3\xB3s"}, {"TITLE", "\xE5\x9D\x82"}},
                                                            30.0,
                                                            30,
                                                            "Sigur R\xC3\xB3s - \xE5\x9D\x82"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(protocol_on_player, info_with_nothing_playing_is_empty) {
    player_rig rig(true);
    // With an empty title the reply is exactly 18 bytes, the shortest that parse_info accepts.
    EXPECT_EQ(rig.command("INFO"), cat({bytes_of("INFOACK"), {0x00}, be32(0), be32(0), {0x00, 0x00}}));
    // Only the first field depends on the track: the other two have the same values here as in the
    // tests that play a file.
    EXPECT_EQ(rig.command("DINF"), cat({bytes_of("DINFACK"), be32(0), be32(1337), be32(2)}));
    EXPECT_EQ(rig.command("FINF", string_argument("ignored")), cat({bytes_of("FINFACK"), be32(0)}));
}

// Walks one rig through a chain of commands and compares the state byte with the host after each.
// Bit 0 means playing and bit 1 paused, so a paused track reads 0x03, not 0x02.
TEST(protocol_on_player, paus_strt_stop_and_fade_change_the_state_bits) {
    struct step {
        const char* command;
        std::uint8_t state;
    };
    // The order matters, as each step starts from the state that the one before it left: PAUS
    // gives 0x03 or 0x01 by turns, and 0x00 after STOP.
    const step steps[] = {
        {"STRT", 0x01},                                                  // stopped: plays the first entry
        {"PAUS", 0x03}, {"PAUS", 0x01}, {"PAUS", 0x03}, {"STRT", 0x01},  // paused: resumes
        {"STOP", 0x00}, {"PAUS", 0x00},                                  // nothing to pause
        {"STRT", 0x01}, {"FADE", 0x00},
    };
    // Real time keeps the 60-second file from running out in the middle of the steps.
    player_rig rig(false);
    rig.command("LADD", string_argument(rig.make_wav("long.wav", 60)));
    auto pc = rig.playback();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.command);
        EXPECT_EQ(rig.command(s.command), bytes{});
        EXPECT_EQ(pc->is_playing(), (s.state & 1) != 0);
        EXPECT_EQ(pc->is_paused(), (s.state & 2) != 0);
        EXPECT_EQ(parse_info(rig.command("INFO")).state, s.state);
    }
    EXPECT_TRUE(rig.errors().empty()) << rig.errors().front();
}

// Checks absolute and relative seeks on a paused track, then a negative target, then that playback
// goes on from the start.
TEST(protocol_on_player, seek_ffwd_and_rwnd_move_the_position) {
    struct step {
        const char* command;
        bytes argument;
        std::int32_t position;
    };
    // The positions build on each other: 20 from the absolute seek, 5 forward to 25, and 5 back to
    // 20.
    const step steps[] = {
        {"SEEK", be32(20), 20},
        {"FFWD", {}, 25},
        {"RWND", {}, 20},
    };
    player_rig rig(false);
    rig.command("PLAY", string_argument(rig.make_wav("long.wav", 60)));
    // A second entry gives playback somewhere to go, so index 0 at the end shows that no seek
    // skipped to the next file.
    rig.command("LADD", string_argument(rig.make_wav("next.wav", 60)));
    auto pc = rig.playback();
    // The file is still loading after PLAY, and the player's work only advances while the loop is
    // turned; a seek sent earlier could come before the track can take it.
    ASSERT_TRUE(rig.pump_until([&] { return pc->playback_can_seek(); }));
    rig.command("PAUS");  // so that the position holds still while it is read
    for (const auto& s : steps) {
        SCOPED_TRACE(s.command);
        rig.command(s.command, s.argument);
        // The seek also completes through the loop. The host gives fractions of a second, so both
        // sides are compared as whole seconds: 20.4 counts as 20.
        ASSERT_TRUE(rig.pump_until([&] {
            return static_cast<std::int32_t>(pc->playback_get_position()) == s.position;
        })) << "host position "
            << pc->playback_get_position();
        EXPECT_EQ(parse_info(rig.command("INFO")).position, s.position);
    }
    // A negative position goes to the host unchanged; the host clamps it to the start.
    rig.command("SEEK", be32(0xFFFFFFFE));
    // As a signed 32-bit number 0xFFFFFFFE is -2. Any host position below 0.5 is reported by INFO
    // as 0.
    ASSERT_TRUE(rig.pump_until([&] { return pc->playback_get_position() < 0.5; }));
    EXPECT_EQ(parse_info(rig.command("INFO")).position, 0);

    // Resumed, the track plays on from the start, in real time (for a few milliseconds the decoder
    // may still report where it was before the seeks made while paused).
    rig.command("STRT");
    // The lower bound shows that time is running again, and the upper one rejects a leftover
    // position near 20.
    ASSERT_TRUE(rig.pump_until([&] {
        const double at = pc->playback_get_position();
        return at > 0.2 && at < 5;
    })) << "position "
        << pc->playback_get_position();
    const info_reply info = parse_info(rig.command("INFO"));
    EXPECT_EQ(info.state, 0x01);
    EXPECT_LT(info.position, 5);
    EXPECT_EQ(rig.playing_index(), 0u);
}

// A level sent with VOLM, the decibels the host must then hold, and the level that GVOL returns
// for them.
struct volume_case {
    std::uint8_t level;
    float db;
    std::uint8_t read_back;
};
// The cast matters: a std::uint8_t would be streamed as a character, not as a number.
void PrintTo(const volume_case& c, std::ostream* os) { *os << "level " << int(c.level); }

class volume : public ::testing::TestWithParam<volume_case> {};

TEST_P(volume, volm_sets_the_hosts_decibels_exactly_and_gvol_reads_them_back) {
    const auto& c = GetParam();
    player_rig rig(true);
    EXPECT_EQ(rig.command("VOLM", {c.level}), bytes{});
    // Exact comparison of floats works here because each expected value is a binary fraction that
    // a float holds without rounding.
    EXPECT_EQ(rig.playback()->get_volume(), c.db);
    EXPECT_EQ(rig.command("GVOL"), cat({bytes_of("GVOLACK"), {c.read_back}}));
}

// Below 255 the expected decibels are level * 100 / 256 - 100: level 64 gives 25 - 100 = -75. The
// top level is a case of its own, as the formula would give -0.390625 and not 0. Levels 1 to 254
// in this list read back one lower than they were sent, while 0 and 255 come back unchanged.
INSTANTIATE_TEST_SUITE_P(protocol_on_player, volume,
                         ::testing::Values(volume_case{0, -100.0f, 0}, volume_case{1, -99.609375f, 0},
                                           volume_case{64, -75.0f, 63}, volume_case{128, -50.0f, 127},
                                           volume_case{200, -21.875f, 199}, volume_case{254, -0.78125f, 253},
                                           volume_case{255, 0.0f, 255}),
                         [](const auto& info) { return "level_" + std::to_string(info.param.level); });

// Needs a fresh folder, since a reused one brings back the volume of the earlier rig.
TEST(protocol_on_player, a_fresh_player_is_at_full_volume) {
    player_rig rig(true);
    EXPECT_EQ(rig.command("GVOL"), cat({bytes_of("GVOLACK"), {0xFF}}));
}

// Shuffle and repeat are both expressed by the host's single active order, so switching one on
// replaces the other and INFO never shows both set here.
TEST(protocol_on_player, shfl_and_rept_switch_the_hosts_playback_order_and_info_reads_it_back) {
    struct step {
        const char* command;
        std::uint8_t argument;
        const char* order;
        std::uint8_t shuffle;
        std::uint8_t repeat;
    };
    // Only argument 1 switches an order on in these steps; 0, 2 and 0xFF all lead to Default. The
    // last step shows that REPT also ends a shuffle order.
    const step steps[] = {
        {"REPT", 1, "Repeat (playlist)", 0, 1},
        {"SHFL", 1, "Shuffle (tracks)", 1, 0},
        {"SHFL", 2, "Default", 0, 0},
        {"REPT", 1, "Repeat (playlist)", 0, 1},
        {"SHFL", 0, "Default", 0, 0},  // switching shuffle off also ends a
                                       // repeat order
        {"SHFL", 1, "Shuffle (tracks)", 1, 0},
        {"REPT", 0xFF, "Default", 0, 0},
    };
    player_rig rig(true);
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.command) + " " + std::to_string(s.argument));
        EXPECT_EQ(rig.command(s.command, {s.argument}), bytes{});
        EXPECT_EQ(rig.active_order(), s.order);
        const info_reply info = parse_info(rig.command("INFO"));
        EXPECT_EQ(info.shuffle, s.shuffle);
        EXPECT_EQ(info.repeat, s.repeat);
    }
    // Orders chosen in the host itself read back by their names.
    const std::map<std::string, std::pair<int, int>> host_orders = {
        {"Repeat (track)", {0, 1}}, {"Random", {0, 0}}, {"Shuffle (albums)", {1, 0}}, {"Shuffle (folders)", {1, 0}}};
    // Both repeat orders set the same flag and all the shuffle orders share the other, while
    // Random sets neither.
    for (const auto& [name, bits] : host_orders) {
        SCOPED_TRACE(name);
        // Set past the engine, so INFO has to look at the host and cannot answer from the last
        // SHFL or REPT.
        rig.set_host_order(name);
        const info_reply info = parse_info(rig.command("INFO"));
        EXPECT_EQ(info.shuffle, bits.first);
        EXPECT_EQ(info.repeat, bits.second);
    }
}

// One combination of the random-next setting and the order seen by INFO, with whether NEXT should
// then jump at random.
struct next_case {
    const char* name;
    bool random_next;
    /// The order that the last "INFO" saw; "NEXT" then runs under Default.
    const char* order_seen;
    bool random;
};
void PrintTo(const next_case& c, std::ostream* os) { *os << c.name; }

class next_command : public ::testing::TestWithParam<next_case> {};

// The engine keeps what the last INFO saw of shuffle. The host is put back to Default before NEXT,
// so a jump to some other entry can only come from the engine.
TEST_P(next_command, jumps_to_a_random_entry_only_with_random_next_and_a_shuffle_seen_by_info) {
    const auto& c = GetParam();
    // Twelve presses from entry 0 end at entry 12, well inside 20 entries, so the sequential cases
    // never reach the end of the playlist.
    constexpr std::size_t entries = 20;
    constexpr int presses = 12;
    player_rig rig(true);
    const std::string path = rig.make_wav("x.wav", 30);
    for (std::size_t i = 0; i < entries; ++i) rig.command("LADD", string_argument(path));
    rig.protocol().set_random_next(c.random_next);
    rig.set_host_order(c.order_seen);
    // This has to be the last INFO before the presses: another one after SHFL would see Default
    // and replace the shuffle state under test.
    rig.command("INFO");
    rig.command("SHFL", {0});  // Default: a plain next is always the following entry
    ASSERT_EQ(rig.active_order(), "Default");
    rig.command("SLCT", be16(0));

    int sequential = 0;
    std::set<std::size_t> seen;
    for (int i = 0; i < presses; ++i) {
        const std::size_t before = rig.playing_index();
        rig.command("NEXT");
        const std::size_t after = rig.playing_index();
        ASSERT_LT(after, entries) << "press " << i;
        EXPECT_NE(after, before) << "a random jump never repeats the playing entry";
        // Counts plain steps to the following entry; a random jump may land there too, so one such
        // step proves nothing by itself.
        if (after == before + 1) ++sequential;
        seen.insert(after);
    }
    if (c.random) {
        // Twelve random jumps among 19 other entries are all "the following one" with a
        // probability of 19^-12.
        EXPECT_LT(sequential, presses);
    } else {
        EXPECT_EQ(sequential, presses);
        EXPECT_EQ(rig.playing_index(), static_cast<std::size_t>(presses));
    }
}

// Each of the two cases that expect no jump drops one condition, which shows that neither is
// enough alone.
INSTANTIATE_TEST_SUITE_P(
    protocol_on_player, next_command,
    ::testing::Values(next_case{"random_next_and_shuffle_seen", true, "Shuffle (tracks)", true},
                      next_case{"shuffle_seen_but_random_next_off", false, "Shuffle (tracks)", false},
                      next_case{"random_next_but_no_shuffle_seen", true, "Repeat (playlist)", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The reply is the tag, a 16-bit playing index, one title per line and a 32-bit zero. RMAL must
// then leave an empty playlist and no playing index.
TEST(protocol_on_player, plst_lists_the_real_playlist_in_ascii_and_rmal_empties_it) {
    player_rig rig(true);
    // Each character outside ASCII becomes one "?", however many bytes it takes: two in
    // Bj\xC3\xB6rk, four in the last character after "Merry". In "? - plain" the mark stands for
    // the missing artist instead.
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> files = {
        {{{"ARTIST", "Miles Davis"}, {"TITLE", "So What"}}, "Miles Davis - So What"},
        {{{"ARTIST", "Bj\xC3\xB6rk"}, {"TITLE", "J\xC3\xB3ga"}}, "Bj?rk - J?ga"},
        {{{"ARTIST", "\xE5\x9D\x82\xE6\x9C\xAC"}, {"TITLE", "Merry \xF0\x9F\x8E\x84"}}, "?? - Merry ?"},
        {{}, "? - plain"},
    };
    bytes expected_titles;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The untagged last file takes its title from its name, so it must be called plain.wav;
        // the others can be numbered.
        const std::string name = i + 1 == files.size() ? "plain.wav" : "t" + std::to_string(i) + ".wav";
        rig.command("LADD", string_argument(rig.make_wav(name, 30, 8000, 1, files[i].first)));
        const bytes title = bytes_of(files[i].second + "\n");
        expected_titles.insert(expected_titles.end(), title.begin(), title.end());
    }
    rig.command("SLCT", be16(2));
    EXPECT_EQ(rig.command("PLEN"), be16(4));
    const bytes reply = rig.command("PLST");
    EXPECT_EQ(reply, cat({bytes_of("PLSTACK"), be16(2), expected_titles, be32(0)})) << hex(reply);
    // The reply must go out in a single write, not as separate pieces for header and titles.
    ASSERT_EQ(rig.link->chunks().size(), 1u) << "one send";

    EXPECT_EQ(rig.command("RMAL"), bytes{});
    // The playlist stays in place with no entries, so PLEN still answers, with 0.
    EXPECT_EQ(rig.active_count(), 0u);
    EXPECT_EQ(rig.command("PLEN"), be16(0));
    // The playing entry went with the playlist: the host reports no playing index.
    EXPECT_EQ(rig.command("PLST"), cat({bytes_of("PLSTACK"), be16(0xFFFF), be32(0)}));
    EXPECT_TRUE(rig.errors().empty()) << rig.errors().front();
}

// Playback moves on by itself here, without a NEXT or SLCT, and the index in PLST has to follow.
TEST(protocol_on_player, plst_reports_the_entry_that_the_end_of_a_file_moved_to) {
    // Real time is needed for the second file: it must still be playing when PLST and INFO are
    // read.
    player_rig rig(false);
    rig.command("LADD", string_argument(rig.make_wav("short.wav", 0.4, 8000, 1, {{"TITLE", "S"}})));
    rig.command("LADD", string_argument(rig.make_wav("long.wav", 60, 8000, 1, {{"TITLE", "L"}})));
    rig.command("SLCT", be16(0));
    // The change of track is handled on the main loop, so it shows up only while the loop is
    // turned; 0.4 seconds is far below the wait limit.
    ASSERT_TRUE(rig.pump_until([&] { return rig.playing_index() == 1; }));
    EXPECT_EQ(rig.command("PLST"), cat({bytes_of("PLSTACK"), be16(1), bytes_of("? - S\n? - L\n"), be32(0)}));
    EXPECT_EQ(parse_info(rig.command("INFO")).title, "? - L");
}

// A PCM format and its bitrate in thousands of bits per second, cut to a whole number.
struct detail_case {
    int sample_rate;
    int channels;
    std::uint32_t kbps;
};
void PrintTo(const detail_case& c, std::ostream* os) { *os << c.sample_rate << " Hz, " << c.channels << " ch"; }

class detailed_info : public ::testing::TestWithParam<detail_case> {};

// DINF must match the format of the WAV data, and FINF the size of the whole file on disk.
TEST_P(detailed_info, dinf_gives_the_real_bitrate_of_the_playing_wav_and_finf_its_size) {
    const auto& c = GetParam();
    player_rig rig(true);
    const std::string path = rig.make_wav("pcm.wav", 1.5, c.sample_rate, c.channels, {{"TITLE", "tagged"}});
    rig.command("PLAY", string_argument(path));
    EXPECT_EQ(rig.command("DINF"), cat({bytes_of("DINFACK"), be32(c.kbps), be32(1337), be32(2)}));
    // Read after tagging, so the ID3 chunk counts towards the size.
    const auto size = static_cast<std::uint32_t>(std::filesystem::file_size(path));
    // The path sent belongs to no file here, yet the answer is the size of the playing track: the
    // argument is read but does not choose the file.
    EXPECT_EQ(rig.command("FINF", string_argument("C:\\whatever.mp3")), cat({bytes_of("FINFACK"), be32(size)}));
    EXPECT_EQ(rig.link->pending(), 0u);
}

// The values fit 16-bit samples: 44100 * 2 * 16 = 1411200 bits per second, reported as 1411.
INSTANTIATE_TEST_SUITE_P(protocol_on_player, detailed_info,
                         ::testing::Values(detail_case{44100, 2, 1411}, detail_case{8000, 1, 128},
                                           detail_case{48000, 2, 1536}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, which gives forms such as 44100Hz_2ch.
                             return std::to_string(info.param.sample_rate) + "Hz_" +
                                    std::to_string(info.param.channels) + "ch";
                         });

// The track's path keeps the phone's backslashes, so the size is found only if that path is mapped
// to the native file first.
TEST(protocol_on_player, finf_finds_a_file_that_was_added_by_its_phone_path) {
    player_rig rig(true);
    const std::string path = rig.make_wav("Folder/With Space.wav", 2);
    rig.command("PLAY", string_argument(rig.music_folder() + "\\Folder\\With Space.wav"));
    ASSERT_TRUE(rig.playback()->is_playing());
    const auto size = static_cast<std::uint32_t>(std::filesystem::file_size(path));
    EXPECT_EQ(rig.command("FINF", string_argument("")), cat({bytes_of("FINFACK"), be32(size)}));
}

// A POSIX file name may hold a backslash. The player plays such a file by its literal path (the
// literal path exists, so it is not taken for a phone path); the size must come from that file too.
TEST(protocol_on_player, finf_gives_the_size_of_a_playing_file_whose_name_holds_a_backslash) {
    player_rig rig(true);
    const std::string path = rig.make_wav("AC\\DC - Thunder.wav", 2);
    // Makes sure that the backslash became part of one file name and was not taken as a folder
    // separator.
    ASSERT_TRUE(std::filesystem::exists(path));
    rig.command("PLAY", string_argument(path));
    ASSERT_TRUE(rig.playback()->is_playing());
    const auto size = static_cast<std::uint32_t>(std::filesystem::file_size(path));
    EXPECT_EQ(rig.command("FINF", string_argument("")), cat({bytes_of("FINFACK"), be32(size)}));
}

// Runs two rigs in turn on one folder: the second must find the playlist, volume and order that
// the first left, but not its playback.
TEST(protocol_on_player, what_the_phone_set_reads_back_the_same_after_the_host_restarts) {
    std::shared_ptr<temp_dir> kept;
    bytes titles_before;
    {
        player_rig rig(true);
        // This second owner keeps the temporary folder alive when the first rig ends with the
        // block, which must happen before the next rig opens the database.
        kept = rig.folder;
        for (const char* name : {"one", "two", "three"})
            rig.command("LADD", string_argument(rig.make_wav(std::string(name) + ".wav", 2, 44100, 2,
                                                             {{"ARTIST", "Caf\xC3\xA9"}, {"TITLE", name}})));
        rig.command("VOLM", {200});
        rig.command("REPT", {1});
        const bytes reply = rig.command("PLST");
        // A reply without titles is 7 + 2 + 4 = 13 bytes, so a longer one holds at least part of
        // the list.
        ASSERT_GT(reply.size(), 13u);
        // Skips the tag and the index, 9 bytes, and keeps the titles with the closing zero.
        titles_before.assign(reply.begin() + 9, reply.end());
    }
    player_rig rig(true, kept);
    EXPECT_EQ(rig.command("PLEN"), be16(3));
    const bytes reply = rig.command("PLST");
    // The entries are back in order but nothing plays after the start, so the index is 0xFFFF.
    EXPECT_EQ(reply, cat({bytes_of("PLSTACK"), be16(0xFFFF), titles_before})) << hex(reply);
    // Level 200 reads back as 199, just as it does without a restart.
    EXPECT_EQ(rig.command("GVOL"), cat({bytes_of("GVOLACK"), {199}}));
    EXPECT_EQ(rig.active_order(), "Repeat (playlist)");

    // Starting a restored entry shows that its path still leads to the file, with length, tags and
    // bitrate read as before.
    rig.command("SLCT", be16(1));
    const info_reply info = parse_info(rig.command("INFO"));
    EXPECT_EQ(info.state, 0x01);
    // Selecting an entry leaves the restored repeat order active.
    EXPECT_EQ(info.repeat, 1);
    EXPECT_EQ(info.length, 2);
    EXPECT_EQ(info.title, "Caf\xC3\xA9 - two");
    EXPECT_EQ(rig.command("DINF"), cat({bytes_of("DINFACK"), be32(1411), be32(1337), be32(2)}));
    EXPECT_TRUE(rig.errors().empty()) << rig.errors().front();
}

}  // namespace
}  // namespace integration
