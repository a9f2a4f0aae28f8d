/*
 * Runs change_flags on a real event_loop to pin down when observers are told and with which bits.
 * A test subscribes callbacks that record what they are given, raises bits from a posted task or
 * straight from its body, then turns the loop through run_until before it checks the records.
 * Between them the tests cover merging within a turn, leaving during a notification, and holding
 * one back.
 */
#include "player/runtime/change_flags.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using pelorine::player::change_flags;
using pelorine::player::event_loop;
using pelorine::player::timer_event;
namespace change = pelorine::player::change;
using namespace std::chrono_literals;

/// Runs the loop until `done` holds; the guard timer only bounds a fault (a notification that
/// never comes), no assertion depends on it.
bool run_until(event_loop& loop, const std::function<bool()>& done) {
    // Declared before the guard, whose callback writes to it, so it outlives the timer.
    bool gave_up = false;
    timer_event guard(loop, [&] { gave_up = true; });
    guard.schedule(5s);
    loop.run_until([&] { return gave_up || done(); });
    return !gave_up;
}

TEST(change_flags, what_a_turn_raises_is_told_once_to_every_observer) {
    event_loop loop;
    change_flags flags(loop);
    std::vector<unsigned> first, second;
    auto a = flags.subscribe([&](unsigned f) { first.push_back(f); });
    auto b = flags.subscribe([&](unsigned f) { second.push_back(f); });

    // One task raises all three, so they share a turn: volume twice and state once must arrive as
    // the single value volume | state.
    loop.post([&] {
        flags.raise(change::volume);
        flags.raise(change::state);
        flags.raise(change::volume);
    });
    ASSERT_TRUE(run_until(loop, [&] { return !first.empty(); }));
    EXPECT_EQ(first, std::vector<unsigned>{change::volume | change::state});
    EXPECT_EQ(second, first);

    // The next turn's changes are a notification of their own; nothing raised, nothing told.
    loop.post([&] { flags.raise(change::items); });
    loop.post([] {});
    ASSERT_TRUE(run_until(loop, [&] { return first.size() == 2; }));
    EXPECT_EQ(first, (std::vector<unsigned>{change::volume | change::state, change::items}));
    // Zero adds no bit, so nothing becomes pending.
    flags.raise(0);
    EXPECT_EQ(flags.pending(), 0u);
}

TEST(change_flags, an_observer_that_leaves_is_not_told_even_when_another_drops_it_meanwhile) {
    event_loop loop;
    change_flags flags(loop);
    int told_b = 0, told_a = 0;
    // Declared before a's callback, which captures it by reference, but filled only after a has
    // subscribed.
    change_flags::subscription b;
    auto a = flags.subscribe([&](unsigned) {
        ++told_a;
        b.reset();
    });
    // The zero expected for told_b relies on a being told first: its callback resets b while the
    // same notification is still going round.
    b = flags.subscribe([&](unsigned) { ++told_b; });
    auto c = flags.subscribe([&](unsigned) {});
    c.reset();
    flags.raise(change::playing);
    ASSERT_TRUE(run_until(loop, [&] { return told_a == 1; }));
    EXPECT_EQ(told_b, 0);
}

TEST(change_flags, a_held_notification_waits_for_resume_and_keeps_what_was_raised) {
    event_loop loop;
    change_flags flags(loop);
    bool busy = true;
    flags.set_hold([&] { return busy; });
    std::vector<unsigned> told;
    auto s = flags.subscribe([&](unsigned f) { told.push_back(f); });
    flags.raise(change::items);
    // A turn passes with the hold on: nothing told, nothing lost.
    bool turned = false;
    // The inner task is queued only when the outer one runs, so turned proves that the loop went
    // past the first task.
    loop.post([&] { loop.post([&] { turned = true; }); });
    ASSERT_TRUE(run_until(loop, [&] { return turned; }));
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(flags.pending(), change::items);
    flags.raise(change::playlists);
    // Items, raised before the check, and playlists, raised during the hold, must come out as one
    // value.
    busy = false;
    flags.resume();
    ASSERT_TRUE(run_until(loop, [&] { return !told.empty(); }));
    EXPECT_EQ(told, std::vector<unsigned>{change::items | change::playlists});
}

}  // namespace
