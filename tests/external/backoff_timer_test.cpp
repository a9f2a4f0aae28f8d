// The retry timer on a real loop: one try due at a time, a try may ask for the next, and a
// cancelled try never runs. Orders are read from the loop's own due order, never from clocks.

#include "player/external/backoff_timer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/loop_wait.h"

namespace {

using pelorine::player::event_loop;
using pelorine::player::external::backoff_timer;
using std::chrono::milliseconds;

TEST(backoff_timer, RunsOneTryAtATimeAndTriesAgainWhenAsked) {
    event_loop loop;
    backoff_timer retry(loop, milliseconds(1), milliseconds(4));
    std::string tries;
    std::function<void()> again = [&] {
        retry.forget();
        tries += "a";
        if (tries.size() < 3) retry.schedule(again);
    };
    retry.schedule(again);
    retry.schedule([&] { tries += "b"; });  // a try is due: nothing more
    ASSERT_TRUE(test_support::run_until(loop, [&] { return tries.size() >= 3; }));
    EXPECT_EQ(tries, "aaa");
}

TEST(backoff_timer, ACancelledTryNeverRuns) {
    event_loop loop;
    std::string seen;
    {
        backoff_timer retry(loop, milliseconds(1), milliseconds(1));
        retry.schedule([&] { seen += "cancelled "; });
        retry.cancel();
        retry.schedule([&] { seen += "destroyed "; });
    }  // the destructor cancels what is due
    // Due after both would have been: the loop runs timers in due order.
    loop.add_timer(milliseconds(5), [&] { seen += "later"; });
    ASSERT_TRUE(test_support::run_until(loop, [&] { return !seen.empty(); }));
    EXPECT_EQ(seen, "later");
}

}  // namespace
