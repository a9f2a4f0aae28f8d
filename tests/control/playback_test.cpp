/*
 * Drives the control's playback operations against a fake host player and checks both the requests
 * it sends and the values it reads back. Most tests walk a table of rows: each row gets a fresh
 * rig, sets the fake's state, calls the control, then compares the recorded requests or the
 * resulting state exactly. State lives in two places, the fake player and the shuffle answer that
 * the control remembers between calls, so the order of calls matters in the next_track tests. The
 * later tests pin down how levels, decibels and seconds are converted and what happens at the
 * limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "control_rig.h"

namespace control_tests {
namespace {

using pelorine::foobar_control;

// One table row. given prepares the fake before the control is used, op makes the call under test,
// and expected lists the requests in the order they must arrive. Rows are filled by position, so a
// new field belongs at the end or every row must change.
struct request_case {
    const char* name;
    std::function<void(fakes::fake_playback_control&)> given;
    std::function<void(foobar_control&)> op;
    requests expected;
};

// Compares whole request lists, so an extra, missing or reordered request fails the row. That
// makes the queries part of the contract too: toggle_pause must ask is_paused before it sends
// pause, and seek_to must ask can_seek before it seeks.
TEST(playback, each_operation_makes_exactly_its_requests) {
    auto paused = [](fakes::fake_playback_control& p) {
        p.playing = true;
        p.paused = true;
    };
    auto playing = [](fakes::fake_playback_control& p) { p.playing = true; };
    auto stopped = [](fakes::fake_playback_control&) {};
    // Leaves the playing flag alone, since the seek_to row depends on can_seek alone: the question
    // is asked and no seek follows.
    auto no_seek = [](fakes::fake_playback_control& p) { p.can_seek = false; };
    // Two rows rest on arithmetic. Stepping back by the lowest 32-bit count, -2147483648, must
    // give +2147483648, which does not fit in 32 bits, so the count has to be widened before its
    // sign is changed. Volume level 200 becomes 200 * 100 / 256 - 100 = -21.875 dB.
    const request_case cases[] = {
        {"fade_out stops at once", playing, [](foobar_control& c) { c.fade_out(); }, {"playback.stop"}},
        {"stop", playing, [](foobar_control& c) { c.stop(); }, {"playback.stop"}},
        {"seek_forward", playing, [](foobar_control& c) { c.seek_forward(5); }, {"playback.seek_delta(5)"}},
        {"seek_backward", playing, [](foobar_control& c) { c.seek_backward(5); }, {"playback.seek_delta(-5)"}},
        {"seek_backward of a negative count goes forward",
         playing,
         [](foobar_control& c) { c.seek_backward(-7); },
         {"playback.seek_delta(7)"}},
        {"seek_backward of the lowest count",
         playing,
         [](foobar_control& c) { c.seek_backward(std::numeric_limits<std::int32_t>::min()); },
         {"playback.seek_delta(2147483648)"}},
        {"next_track without random",
         playing,
         [](foobar_control& c) { c.next_track(false); },
         {"playback.start(next,0)"}},
        {"previous_track", playing, [](foobar_control& c) { c.previous_track(); }, {"playback.start(prev,0)"}},
        {"toggle_pause while playing pauses",
         playing,
         [](foobar_control& c) { c.toggle_pause(); },
         {"playback.is_paused", "playback.pause(1)"}},
        {"toggle_pause while paused resumes",
         paused,
         [](foobar_control& c) { c.toggle_pause(); },
         {"playback.is_paused", "playback.pause(0)"}},
        {"resume_or_play while paused resumes",
         paused,
         [](foobar_control& c) { c.resume_or_play(); },
         {"playback.is_paused", "playback.pause(0)"}},
        {"resume_or_play while stopped plays",
         stopped,
         [](foobar_control& c) { c.resume_or_play(); },
         {"playback.is_paused", "playback.start(play,0)"}},
        {"resume_or_play while playing plays",
         playing,
         [](foobar_control& c) { c.resume_or_play(); },
         {"playback.is_paused", "playback.start(play,0)"}},
        {"seek_to a track that can seek",
         playing,
         [](foobar_control& c) { c.seek_to(30); },
         {"playback.can_seek", "playback.seek(30)"}},
        {"seek_to beyond the end is passed on",
         playing,
         [](foobar_control& c) { c.seek_to(-4); },
         {"playback.can_seek", "playback.seek(-4)"}},
        {"seek_to a track that cannot seek", no_seek, [](foobar_control& c) { c.seek_to(30); }, {"playback.can_seek"}},
        {"set_stop_at_end on",
         playing,
         [](foobar_control& c) { c.set_stop_at_end(true); },
         {"playback.set_stop_after_current(1)"}},
        {"set_stop_at_end off",
         playing,
         [](foobar_control& c) { c.set_stop_at_end(false); },
         {"playback.set_stop_after_current(0)"}},
        {"set_volume", playing, [](foobar_control& c) { c.set_volume(200); }, {"playback.set_volume(-21.875)"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A new rig for each row keeps a paused flag or a cleared can_seek from leaking into the
        // next one.
        rig r;
        row.given(r.player.playback);
        EXPECT_EQ(r.run(row.op), row.expected);
    }
}

// toggle_pause sends the opposite of what the host reports, so two calls in a row end where they
// began. The queries are read between the steps to show that they follow the fake's state as it
// changes.
TEST(playback, pause_twice_pauses_then_resumes_and_state_queries_follow_the_host) {
    rig r;
    r.player.playback.playing = true;
    EXPECT_TRUE(r.control.is_playing());
    EXPECT_FALSE(r.control.is_paused());
    r.control.toggle_pause();
    EXPECT_TRUE(r.control.is_paused());
    r.control.toggle_pause();
    EXPECT_FALSE(r.control.is_paused());
    r.control.stop();
    EXPECT_FALSE(r.control.is_playing());
}

// The random start needs both the caller's permission and a shuffle order seen by the last
// is_shuffle.
TEST(playback, next_track_takes_a_random_track_only_when_allowed_and_shuffle_was_seen) {
    // order_seen becomes the sole entry of the fake's order list, so the row decides by name alone
    // whether the host counts as shuffling.
    struct row {
        bool random_allowed;
        const char* order_seen;
        const char* expected;
    };
    // All four combinations of permission and order; just the last, where both hold, may ask for
    // rand.
    const row rows[] = {
        {false, "Default", "playback.start(next,0)"},
        {false, "Shuffle (tracks)", "playback.start(next,0)"},
        {true, "Default", "playback.start(next,0)"},
        {true, "Shuffle (tracks)", "playback.start(rand,0)"},
    };
    for (const auto& x : rows) {
        SCOPED_TRACE(std::string(x.order_seen) + (x.random_allowed ? ", random allowed" : ", random not allowed"));
        rig r;
        r.player.playlists.orders = {x.order_seen};
        // Called for its side effect: the control remembers the answer for next_track. It stays
        // outside run, so its own requests are not part of the compared list.
        r.control.is_shuffle();
        EXPECT_EQ(r.run([&](foobar_control& c) { c.next_track(x.random_allowed); }), requests{x.expected});
    }
}

// Follows one control through a series of order changes. The rig is shared on purpose, because the
// remembered shuffle state has to survive from step to step.
TEST(playback, next_track_uses_the_shuffle_state_of_the_last_is_shuffle_only) {
    rig r;
    auto& pl = r.player.playlists;
    // Random is permitted in each step, so whether next or rand is started shows the remembered
    // state and nothing else.
    auto next = [](foobar_control& c) { c.next_track(true); };
    // Nothing seen yet: plain next even though the host shuffles.
    pl.active_order = 4;
    EXPECT_EQ(r.run(next), requests{"playback.start(next,0)"});
    // A shuffle order chosen from the phone is not seen until the next is_shuffle.
    pl.active_order = 0;
    // Remembers "no shuffle" from order 0. The set_shuffle that follows changes the host's order
    // but must leave this memory as it is.
    r.control.is_shuffle();
    r.control.set_shuffle(true);
    EXPECT_EQ(r.run(next), requests{"playback.start(next,0)"});
    // is_repeat reads the order but does not refresh the shuffle state.
    r.control.is_repeat();
    EXPECT_EQ(r.run(next), requests{"playback.start(next,0)"});
    // Now the order chosen by set_shuffle is read and remembered, so the same next call turns from
    // next to rand.
    r.control.is_shuffle();
    EXPECT_EQ(r.run(next), requests{"playback.start(rand,0)"});
    // Neither a repeat order nor one with neither word, read by is_repeat, changes it.
    pl.active_order = 1;
    r.control.is_repeat();
    EXPECT_EQ(r.run(next), requests{"playback.start(rand,0)"});
    pl.active_order = 0;
    r.control.is_repeat();
    EXPECT_EQ(r.run(next), requests{"playback.start(rand,0)"});
    // Two is_shuffle calls around a change of order: the second answer counts.
    r.control.is_shuffle();
    EXPECT_EQ(r.run(next), requests{"playback.start(next,0)"});
}

// Going down, a level becomes level * 100 / 256 - 100 dB, with 255 pinned to 0 dB. Coming back,
// the expected values fit (dB + 100) * 2.55 cut toward zero. Level 128 gives -50 dB, then 50 *
// 2.55 = 127.5, read back as 127.
TEST(playback, volume_levels_map_to_decibels_and_back) {
    struct row {
        std::uint8_t level;
        float db;
        std::uint8_t read_back;
    };
    const row rows[] = {
        {0, -100.0f, 0},      {1, -99.609375f, 0},   {64, -75.0f, 63}, {128, -50.0f, 127},
        {200, -21.875f, 199}, {254, -0.78125f, 253}, {255, 0.0f, 255},
    };
    for (const auto& x : rows) {
        SCOPED_TRACE(static_cast<int>(x.level));
        rig r;
        r.control.set_volume(x.level);
        EXPECT_EQ(r.player.playback.volume_db, x.db);  // exact: every level is a multiple of 1/64 dB
        EXPECT_EQ(r.control.get_volume(), x.read_back);
    }
}

TEST(playback, every_level_reads_back_one_lower_except_the_ends) {
    rig r;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int level = 0; level <= 255; ++level) {
        r.control.set_volume(static_cast<std::uint8_t>(level));
        // The two scales differ by 255/256, so a level loses level / 256 on the way back. That is
        // less than one for 1 to 254, and cutting toward zero turns it into exactly one step.
        int expected = level == 0 ? 0 : level == 255 ? 255 : level - 1;
        ASSERT_EQ(r.control.get_volume(), expected) << "level " << level;
        // One level is 25/64 dB, so 64 times the volume must be a whole number. This guards the
        // exact float comparisons made on volume_db.
        ASSERT_EQ(r.player.playback.volume_db * 64.0f, std::round(r.player.playback.volume_db * 64.0f))
            << "level " << level;
    }
}

// Just below full volume must not read as full: -0.0001 dB gives about 254.9997, cut to 254.
// Infinities and NaN need handling before the cast, since converting them to an integer is
// undefined.
TEST(playback, host_volumes_convert_to_levels_cut_toward_zero_and_clamped_outside_the_range) {
    const float inf = std::numeric_limits<float>::infinity();
    struct row {
        float db;
        int level;
    };
    const row rows[] = {
        {0.0f, 255},  {-50.0f, 127}, {-100.0f, 0}, {-0.0001f, 254}, {-99.99f, 0}, {-60.0f, 102}, {-0.5f, 253},
        {-100.5f, 0}, {-1000.0f, 0}, {0.5f, 255},  {6.0f, 255},     {-inf, 0},    {inf, 255},    {std::nanf(""), 0},
    };
    for (const auto& x : rows) {
        SCOPED_TRACE(x.db);
        rig r;
        // Written straight into the fake, because set_volume cannot produce values such as 6 dB or
        // NaN.
        r.player.playback.volume_db = x.db;
        EXPECT_EQ(r.control.get_volume(), x.level);
    }
}

TEST(playback, position_and_length_are_cut_toward_zero) {
    const double nan = std::nan("");
    struct row {
        double seconds;
        std::int32_t whole;
    };
    // -1.5 tells cutting from flooring, which would give -2. 2147483647.9 still fits once its
    // fraction is dropped. The lowest value is written as a subtraction because 2147483648 is too
    // large for an int literal.
    const row rows[] = {
        {0, 0},
        {12.9, 12},
        {179.99, 179},
        {-1.5, -1},
        {2147483647.9, 2147483647},
        // Beyond the 32-bit range the value saturates rather than overflowing the conversion.
        {1e12, 2147483647},
        {-1e12, -2147483647 - 1},
        {nan, 0},
    };
    for (const auto& x : rows) {
        SCOPED_TRACE(x.seconds);
        rig r;
        // Position and length get the same input, as both must follow the same conversion rule.
        r.player.playback.position = x.seconds;
        r.player.playback.length = x.seconds;
        EXPECT_EQ(r.control.get_position(), x.whole);
        EXPECT_EQ(r.control.get_length(), x.whole);
    }
}

}  // namespace
}  // namespace control_tests
