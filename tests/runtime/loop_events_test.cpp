/*
 * Checks the event objects that tie a callback to an event_loop: timers, descriptor watches,
 * deferred calls and an inbox for tasks. The tests arm an object, then cancel, re-arm or destroy
 * it, before the loop runs or from inside its own callback, and count what still ran. Most runs
 * are ended by a quitting timer, so a callback that must not run has had its chance by then.
 * Others check the order of work within and across turns, and hand-over from another thread.
 */
#include "player/runtime/loop_events.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/helpers.h"

namespace {

using pelorine::player::defer_event;
using pelorine::player::event_loop;
using pelorine::player::inbox_event;
using pelorine::player::timer_event;
using pelorine::player::watch_event;
using namespace std::chrono_literals;

/// Timers fire in the order they are due: a later timer that quits the loop shows that an earlier
/// one did not fire (or did) without waiting on the clock for it.
struct loop_with_end {
    // Declared before the timer, which is constructed on it and so is destroyed first.
    event_loop loop;
    timer_event end{loop, [this] { loop.quit(); }};
    // Arms the quitting timer and runs the loop until it fires. Work due sooner than that gets its
    // turn first, so counters can be read as soon as this returns.
    void run_until_end(event_loop::clock::duration after = 20ms) {
        end.schedule(after);
        loop.run();
    }
};

TEST(timer_event, cancelled_or_destroyed_before_its_time_never_fires_and_rearming_moves_it) {
    struct row {
        const char* name;
        // Takes the owning pointer by reference, so a row can destroy the timer as well as call
        // it.
        void (*act)(std::unique_ptr<timer_event>& t);
        int fired;
    };
    const row rows[] = {
        {"left armed", [](std::unique_ptr<timer_event>&) {}, 1},
        {"cancelled before start", [](std::unique_ptr<timer_event>& t) { t->cancel(); }, 0},
        {"owner destroyed while armed", [](std::unique_ptr<timer_event>& t) { t.reset(); }, 0},
        {"armed twice", [](std::unique_ptr<timer_event>& t) { t->schedule(1ms); }, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        loop_with_end f;
        int fired = 0;
        auto t = std::make_unique<timer_event>(f.loop, [&] { ++fired; });
        t->schedule(0ms);
        // A timer counts as pending from schedule() on, before the loop has run at all.
        EXPECT_TRUE(t->pending());
        // In the "armed twice" row this replaces the 0ms deadline with one of 1ms. One firing is
        // expected, not one for each schedule().
        r.act(t);
        f.run_until_end();
        EXPECT_EQ(fired, r.fired);
        // The pointer is null in the row that destroyed the timer.
        if (t) {
            EXPECT_FALSE(t->pending());
        }
    }
}

TEST(timer_event, a_periodic_timer_cancelled_or_destroyed_while_running_stops) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed in its callback" : "cancelled in its callback");
        loop_with_end f;
        int fired = 0;
        // Declared ahead of the timer because the callback captures this pointer by reference and
        // resets or cancels through it.
        std::unique_ptr<timer_event> t;
        t = std::make_unique<timer_event>(f.loop, [&] {
            // The first two calls return here and the third stops the timer. With a period of 1ms
            // and a run of 50ms, a timer that went on would push the count past 3.
            if (++fired < 3) return;
            // Destroying the timer here also ends the callback that is running, so nothing
            // captured may be used after the reset.
            if (destroy)
                t.reset();
            else
                t->cancel();
        });
        // The first firing is due at once and the later ones 1ms apart.
        t->schedule(0ms, 1ms);
        f.run_until_end(50ms);
        EXPECT_EQ(fired, 3);
        if (t) {
            EXPECT_FALSE(t->pending());
        }
    }
}

TEST(timer_event, a_one_shot_may_rearm_itself_from_its_callback) {
    loop_with_end f;
    int fired = 0;
    timer_event t(f.loop, [&] {
        // The timer has to accept a new schedule() while its own callback is still running. One
        // call from outside and three from here make four firings.
        if (++fired < 4) t.schedule(0ms);
    });
    t.schedule(0ms);
    f.run_until_end();
    EXPECT_EQ(fired, 4);
    EXPECT_FALSE(t.pending());
}

TEST(watch_event, reports_readiness_until_closed_or_destroyed) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Takes ownership right after pipe(), so both ends are closed however the test leaves.
    host::unique_fd r{fds[0]}, w{fds[1]};
    // This single byte keeps the read end readable through all the runs below, since none of them
    // reads it.
    ASSERT_EQ(::write(w.get(), "x", 1), 1);
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed in its callback" : "closed in its callback");
        loop_with_end f;
        int ready = 0;
        std::unique_ptr<watch_event> watch;
        // Called with the events that poll reported. The watch ends itself on the first call, so a
        // count of 1 shows that no later turn called it again.
        watch = std::make_unique<watch_event>(f.loop, [&](short revents) {
            EXPECT_TRUE(revents & POLLIN);
            // The byte stays unread: an open watch would be called every turn.
            ++ready;
            if (destroy)
                watch.reset();
            else
                watch->close();
        });
        watch->open(r.get(), POLLIN);
        EXPECT_TRUE(watch->active());
        f.run_until_end();
        EXPECT_EQ(ready, 1);
    }
    {
        SCOPED_TRACE("destroyed before the loop ran");
        loop_with_end f;
        int ready = 0;
        auto watch = std::make_unique<watch_event>(f.loop, [&](short) { ++ready; });
        // The byte is still in the pipe, so a watch that outlived its owner would be called on the
        // first turn.
        watch->open(r.get(), POLLIN);
        watch.reset();
        f.run_until_end();
        EXPECT_EQ(ready, 0);
    }
}

TEST(defer_event, runs_once_per_turn_however_often_asked_and_not_when_cancelled_or_gone) {
    struct row {
        const char* name;
        // How many times schedule() is called before the loop starts. Five requests still give one
        // run.
        int schedules;
        void (*act)(std::unique_ptr<defer_event>& d);
        int runs;
    };
    const row rows[] = {
        {"asked once", 1, [](std::unique_ptr<defer_event>&) {}, 1},
        {"asked five times", 5, [](std::unique_ptr<defer_event>&) {}, 1},
        {"cancelled", 3, [](std::unique_ptr<defer_event>& d) { d->cancel(); }, 0},
        {"owner destroyed while scheduled", 2, [](std::unique_ptr<defer_event>& d) { d.reset(); }, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        loop_with_end f;
        int runs = 0;
        auto d = std::make_unique<defer_event>(f.loop, [&] { ++runs; });
        for (int i = 0; i < r.schedules; ++i) d->schedule();
        // Acts after all the requests are made, so cancel() and destruction each have to drop a
        // call that is already scheduled.
        r.act(d);
        f.run_until_end();
        EXPECT_EQ(runs, r.runs);
        if (d) {
            EXPECT_FALSE(d->pending());
        }
    }
}

TEST(defer_event, runs_after_the_tasks_of_its_turn_and_again_on_the_next_when_asked_from_itself) {
    loop_with_end f;
    std::vector<std::string> order;
    int runs = 0;
    // The callback asks for itself again on its first run only, which gives two runs in total.
    defer_event d(f.loop, [&] {
        order.push_back("deferred");
        if (++runs < 2) d.schedule();
    });
    f.loop.post([&] {
        order.push_back("task 1");
        d.schedule();
        // Posted while a turn is under way, so it belongs to the next turn and runs after this
        // turn's deferred call.
        f.loop.post([&] { order.push_back("task 3"); });
    });
    f.loop.post([&] {
        order.push_back("task 2");
        d.schedule();
    });
    f.run_until_end();
    // Turn one runs tasks 1 and 2, then the one call both asked for. That call schedules itself
    // again, so turn two runs task 3 and then the second deferred call.
    EXPECT_EQ(order, (std::vector<std::string>{"task 1", "task 2", "deferred", "task 3", "deferred"}));
}

TEST(defer_event, scheduled_from_another_thread_wakes_an_idle_loop) {
    event_loop loop;
    bool ran = false;
    defer_event d(loop, [&] {
        // A plain bool is enough: the callback runs on the thread that runs the loop, which is
        // also the one that reads it. The other thread only calls schedule().
        ran = true;
        loop.quit();
    });
    // No timer, no task: only the schedule from the other thread can end this run.
    std::thread other([&] { d.schedule(); });
    // The other thread may call schedule() before or after this starts waiting, and the request
    // must not be lost in either case.
    loop.run();
    // Joined before the event and the loop go out of scope, because the thread uses both.
    other.join();
    EXPECT_TRUE(ran);
}

// What a worker hands over runs in order; what the owner drops (clear(), its end, or a task ending
// it) never runs, and a task that throws leaves the rest to run on a later turn.
TEST(inbox_event, runs_what_other_threads_post_in_order_and_nothing_after_its_owner_goes) {
    struct row {
        const char* name;
        // Posts three tasks that record 1, 2, 3 (the second may act on the inbox), then acts.
        void (*act)(std::unique_ptr<inbox_event>& box, std::vector<int>& ran);
        std::vector<int> expected;
    };
    const row rows[] = {
        {"left to run", [](std::unique_ptr<inbox_event>&, std::vector<int>&) {}, {1, 2, 3}},
        {"cleared before the turn", [](std::unique_ptr<inbox_event>& box, std::vector<int>&) { box->clear(); }, {}},
        {"owner gone before the turn", [](std::unique_ptr<inbox_event>& box, std::vector<int>&) { box.reset(); }, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        loop_with_end f;
        std::vector<int> ran;
        auto box = std::make_unique<inbox_event>(f.loop);
        std::thread worker([&] {
            // The number is captured by value, so each task records its own and not the loop
            // variable's last value.
            for (int i = 1; i <= 3; ++i) box->post([&ran, i] { ran.push_back(i); });
        });
        // After the join all three tasks are queued and none has run, because the loop has not
        // started. The row's action therefore comes before the turn in every case.
        worker.join();
        r.act(box, ran);
        f.run_until_end();
        EXPECT_EQ(ran, r.expected);
    }

    // A task that ends the owner: the tasks after it are not run.
    loop_with_end f;
    std::vector<int> ran;
    auto box = std::make_unique<inbox_event>(f.loop);
    // These tasks are posted from the thread that runs the loop, so posting is not limited to
    // workers.
    box->post([&] { ran.push_back(1); });
    box->post([&] {
        ran.push_back(2);
        // The inbox is destroyed while it is handing out its tasks. It must stop there, leaving
        // the third one unrun.
        box.reset();
    });
    box->post([&] { ran.push_back(3); });
    f.run_until_end();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(inbox_event, a_task_that_runs_the_loop_beneath_itself_or_throws_keeps_the_order) {
    loop_with_end f;
    std::vector<std::string> seen;
    // The text of a thrown exception goes into the same list as the tasks' own entries, so its
    // place in the order is checked too.
    f.loop.set_error_handler([&](const char* what) { seen.push_back(what); });
    inbox_event box(f.loop);
    // This task waits inside a nested run for the second entry. The inbox must let the nested run
    // take the next task, or the wait could not succeed, and must not run this task again.
    box.post([&] {
        seen.push_back("1");
        // Waits for the next one, which only the nested run can drain.
        EXPECT_TRUE(f.loop.run_until([&] { return seen.size() >= 2; }));
    });
    box.post([&] { seen.push_back("2"); });
    box.post([] { throw std::runtime_error("thrown"); });
    box.post([&] { seen.push_back("4"); });
    f.run_until_end();
    // The third task throws, which adds its message through the handler, and the fourth still runs
    // after it.
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "thrown", "4"}));
}

}  // namespace
