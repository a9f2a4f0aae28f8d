/*
 * Checks what the control reports about the current track together with the host requests it makes
 * to find out. Each test builds its own rig, sets the playing track and its info by hand, and
 * compares both the value and the log.
 */
#include <gtest/gtest.h>

#include "control_rig.h"

namespace control_tests {
namespace {

using pelorine::foobar_control;

TEST(now_playing, the_path_is_the_location_as_the_host_stores_it) {
    rig r;
    // Mixed slashes and backslashes, to show that the separators are not normalised.
    r.player.playback.now_playing = &r.player.add_track("n", "/home/ann/Music\\Jazz\\n.flac");
    EXPECT_EQ(
        r.run([](foobar_control& c) { EXPECT_EQ(c.get_now_playing_path(), "file:///home/ann/Music\\Jazz\\n.flac"); }),
        (requests{"playback.get_now_playing", "track(n).get_location"}));
}

TEST(now_playing, with_nothing_playing_path_bitrate_and_length_are_empty) {
    rig r;
    r.player.playback.length = 0;
    EXPECT_EQ(r.run([](foobar_control& c) { EXPECT_EQ(c.get_now_playing_path(), ""); }),
              requests{"playback.get_now_playing"});
    EXPECT_EQ(r.run([](foobar_control& c) { EXPECT_EQ(c.get_bitrate(), 0); }), requests{"playback.get_now_playing"});
    EXPECT_EQ(r.control.get_length(), 0);
}

TEST(now_playing, the_bitrate_field_is_read_as_a_decimal_integer_keeping_the_low_32_bits) {
    struct row {
        std::optional<std::string> field;
        std::int32_t bitrate;
    };
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1; 2147483648 has only the top bit set and
    // reads as the smallest int32. The saturated rows end at 2^63 - 1, whose low half is all ones
    // (-1), and at -2^63, whose low half is zero.
    const row rows[] = {
        {"320", 320},
        {" 320", 320},
        {"\t\n\v\f\r 128", 128},
        {"+320", 320},
        {"-5", -5},
        {"320 kbps", 320},
        {"0320", 320},
        {"abc", 0},
        {"- 5", 0},
        {"0x10", 0},
        {"", 0},
        {std::nullopt, 0},
        {"4294967297", 1},
        {"2147483648", -2147483647 - 1},
        {"-4294967295", 1},
        // Beyond 64 bits the conversion saturates, as the standard one does.
        {"99999999999999999999", -1},
        {"-99999999999999999999", 0},
    };
    for (const auto& x : rows) {
        SCOPED_TRACE(x.field ? "'" + *x.field + "'" : "missing");
        rig r;
        auto& n = r.player.add_track("n");
        // Keeps the info from being empty in the row without a bitrate.
        n.info.info_set("samplerate", "44100");
        if (x.field) n.info.info_set("bitrate", *x.field);
        r.player.playback.now_playing = &n;
        EXPECT_EQ(r.run([&](foobar_control& c) { EXPECT_EQ(c.get_bitrate(), x.bitrate); }),
                  (requests{"playback.get_now_playing", "track(n).get_info(locked=1)"}));
        // The info is read under the metadb lock (locked=1 above), which must be released again by
        // the time the call returns.
        EXPECT_EQ(r.host.metadb_depth(), 0);
    }
}

TEST(now_playing, the_fixed_details_ask_nothing_of_the_host) {
    rig r(false);  // no services at all
    EXPECT_EQ(r.run([](foobar_control& c) {
        EXPECT_EQ(c.get_detail_2(), 1337);
        EXPECT_EQ(c.get_detail_3(), 2);
    }),
              requests{});
}

}  // namespace
}  // namespace control_tests
