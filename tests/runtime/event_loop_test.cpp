/*
 * Pins down how an event_loop runs posted tasks, calls from other threads, timers, watched
 * descriptors and signals on a single thread. The usual shape is to queue work or start helper
 * threads and then enter run(), which blocks until something calls quit(). Results are mostly
 * written by tasks on the loop's thread and read after run() has returned and the helpers are
 * joined. Later tests enter the loop again from inside a task with run_until, and let a caller go
 * before its task has ended.
 */
#include "player/runtime/event_loop.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using pelorine::player::event_loop;
using namespace std::chrono_literals;

TEST(event_loop, posted_tasks_run_in_order_and_each_thread_keeps_its_own_order) {
    event_loop loop;
    std::vector<int> main_order;
    // Posted before run() starts; the tasks are kept and run in order once it does.
    for (int i = 0; i < 5; ++i) loop.post([&, i] { main_order.push_back(i); });

    constexpr int threads = 4, per_thread = 500;
    std::vector<std::vector<int>> seen(threads);
    std::vector<std::thread> posters;
    std::atomic<int> finished{0};
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            // Only tasks on the loop's thread touch the vectors, so they need no lock although
            // four threads post.
            for (int i = 0; i < per_thread; ++i) loop.post([&, t, i] { seen[t].push_back(i); });
            // The last thread to count itself posts the quit. By then all 4 * 500 = 2000 tasks are
            // queued, so the quit stands behind them and none is left over.
            if (++finished == threads) loop.post([&] { loop.quit(); });
        });
    loop.run();
    for (auto& p : posters) p.join();

    EXPECT_EQ(main_order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(per_thread)) << "thread " << t;
        for (int i = 0; i < per_thread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST(event_loop, call_from_other_threads_runs_on_the_loop_thread_and_waits) {
    event_loop loop;
    const auto loop_thread = std::this_thread::get_id();
    constexpr int callers = 6;
    std::atomic<int> wrong_thread{0}, done{0};
    std::vector<std::thread> threads;
    // A slot left at -1 means that its caller never finished, and -2 that call() reported the task
    // as not run. Caller 3, for example, should end with 30.
    std::vector<int> results(callers, -1);
    for (int c = 0; c < callers; ++c)
        threads.emplace_back([&, c] {
            int value = -1;
            // The task may write to the caller's local variable because call() holds the caller
            // until the task has run.
            bool ran = loop.call([&] {
                if (std::this_thread::get_id() != loop_thread || !loop.is_loop_thread()) ++wrong_thread;
                value = c * 10;
            });
            // call() returned, so the task has run: its result is visible without any more waiting.
            results[c] = ran ? value : -2;
            EXPECT_FALSE(loop.is_loop_thread());
            if (++done == callers) loop.quit();
        });
    loop.run();
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong_thread, 0);
    for (int c = 0; c < callers; ++c) EXPECT_EQ(results[c], c * 10);
}

TEST(event_loop, call_on_the_loop_thread_runs_directly_before_queued_tasks) {
    event_loop loop;
    std::vector<std::string> order;
    loop.post([&] {
        loop.post([&] { order.push_back("queued"); });
        // On the loop's own thread call() runs the task on the spot. Queueing it and waiting would
        // block the one thread that could run it, so "direct" comes before the task that was
        // posted earlier.
        EXPECT_TRUE(loop.call([&] { order.push_back("direct"); }));
        order.push_back("after call");
        loop.post([&] { loop.quit(); });
    });
    loop.run();
    EXPECT_EQ(order, (std::vector<std::string>{"direct", "after call", "queued"}));
}

TEST(event_loop, call_rethrows_the_tasks_exception_in_the_caller_and_the_loop_goes_on) {
    event_loop loop;
    std::string caught;
    std::thread caller([&] {
        try {
            // The exception is carried over to the waiting caller and thrown there, not on the
            // loop's thread.
            loop.call([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        // This second call only returns if the loop has survived the exception, and it is also
        // what ends run().
        loop.call([&] { loop.quit(); });
    });
    loop.run();
    caller.join();
    EXPECT_EQ(caught, "boom");
}

TEST(event_loop, a_throwing_posted_task_is_reported_and_later_tasks_still_run) {
    event_loop loop;
    std::vector<std::string> errors;
    loop.set_error_handler([&](const char* what) { errors.emplace_back(what); });
    bool later = false;
    // Nobody waits for a posted task, so its exception goes to the error handler, which gets the
    // text of what().
    loop.post([] { throw std::runtime_error("task failed"); });
    loop.post([&] {
        later = true;
        loop.quit();
    });
    loop.run();
    EXPECT_TRUE(later);
    EXPECT_EQ(errors, (std::vector<std::string>{"task failed"}));
}

TEST(event_loop, a_call_still_queued_when_the_loop_is_destroyed_returns_false_without_running) {
    std::atomic<bool> ran{false};
    std::promise<bool> result;
    std::thread caller;
    {
        // This loop is never run. The end of the block destroys it while the call is still queued,
        // and the destructor has to wake the caller, or the join below would not return.
        event_loop loop;
        caller = std::thread([&] { result.set_value(loop.call([&] { ran = true; })); });
        while (loop.pending() == 0) std::this_thread::sleep_for(1ms);
    }
    caller.join();
    EXPECT_FALSE(result.get_future().get());
    EXPECT_FALSE(ran);
}

TEST(event_loop, cancelling_a_scope_wakes_its_queued_calls_and_refuses_later_ones) {
    event_loop loop;
    pelorine::player::call_scope scope, other;
    constexpr int callers = 3;
    std::atomic<int> ran{0};
    // Holds -1 until a call returns, then 0 for false and 1 for true.
    std::vector<int> results(callers + 1, -1);
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) threads.emplace_back([&, c] { results[c] = loop.call([&] { ++ran; }, scope); });
    // Adds 100 where the others add 1, so the total tells which tasks ran: exactly 100 means this
    // one and none of the cancelled scope.
    threads.emplace_back([&] { results[callers] = loop.call([&] { ran += 100; }, other); });
    while (loop.pending() < callers + 1) std::this_thread::sleep_for(1ms);
    // Every call is queued and none has started: the scope's callers wake now, before the loop runs.
    scope.cancel();
    for (int c = 0; c < callers; ++c) threads[c].join();
    for (int c = 0; c < callers; ++c) EXPECT_EQ(results[c], 0) << "caller " << c;
    // Queued behind the remaining call, so that call runs before the loop ends.
    loop.post([&] { loop.quit(); });
    loop.run();
    threads.back().join();
    EXPECT_EQ(results[callers], 1) << "a call under another scope";
    EXPECT_EQ(ran, 100) << "no task of the cancelled scope ran";
    std::thread late([&] { EXPECT_FALSE(loop.call([&] { ++ran; }, scope)); });
    late.join();
    // A call on the loop's thread would normally run at once; the cancelled scope has to be
    // checked before that.
    EXPECT_FALSE(loop.call([&] { ++ran; }, scope)) << "on the loop thread too";
    EXPECT_EQ(ran, 100);
}

TEST(event_loop, a_scope_with_a_start_bound_gives_up_calls_the_loop_does_not_start_in_time) {
    event_loop loop;
    // Long enough for the loop below to start its task in time on a loaded machine.
    pelorine::player::call_scope bounded(std::chrono::milliseconds(500));
    std::atomic<int> ran{0};
    // The loop is held (it does not run): the caller is let go, and its task never runs.
    bool given_up = true;
    std::thread caller([&] { given_up = !loop.call([&] { ++ran; }, bounded); });
    caller.join();
    EXPECT_TRUE(given_up);
    // A task that the loop starts in time is waited for to its end, however long it takes.
    bool finished = false;
    // The task sleeps 700 ms, longer than the bound of 500 ms, which limits only the wait for its
    // start. The given-up task still counts as pending, so the wait below is for 2: that one and
    // this.
    std::thread slow([&] {
        finished = loop.call(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                ++ran;
            },
            bounded);
    });
    while (loop.pending() < 2) std::this_thread::sleep_for(1ms);
    loop.post([&] { loop.quit(); });
    loop.run();
    slow.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(ran, 1) << "the given-up task must not run";
}

TEST(event_loop, quit_ends_run_after_the_current_task_and_the_rest_waits_for_the_next_run) {
    event_loop loop;
    std::vector<int> ran;
    loop.post([&] {
        ran.push_back(1);
        loop.quit();
    });
    // Already queued when the first task quits, yet it stays queued, because quit() stops the loop
    // after the current task and does not drain the rest.
    loop.post([&] { ran.push_back(2); });
    loop.run();
    EXPECT_EQ(ran, (std::vector<int>{1}));
    // A quit while not running ends the next run at once, before the queued task.
    loop.quit();
    loop.run();
    EXPECT_EQ(ran, (std::vector<int>{1}));
    // Queued behind the task left over from before, so this run gets to push 2 before it ends.
    loop.post([&] { loop.quit(); });
    loop.run();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// A loop with nothing to do waits in poll; quit() from another thread wakes it, and run() returns
// only then.
TEST(event_loop, quit_from_another_thread_ends_an_idle_run) {
    event_loop loop;
    std::promise<void> idle;
    int waits = 0;
    // The loop's last task before it has nothing left to do.
    loop.post([&] {
        ++waits;
        // The signal goes out while the task is still running, so the quit may arrive just before
        // the loop starts to wait or during the wait. run() has to end in both cases.
        idle.set_value();
    });
    std::atomic<bool> quit_sent{false};
    std::thread stopper([&, waiting = idle.get_future()] {
        // Bounded: should the loop never get to its task, quit() still ends it, and the count says so.
        waiting.wait_for(10s);
        quit_sent = true;
        loop.quit();
    });
    loop.run();
    stopper.join();
    EXPECT_TRUE(quit_sent) << "run() ended before quit() was called";
    EXPECT_EQ(waits, 1) << "the loop never got to be idle";
}

TEST(event_loop, timers_fire_in_due_order_no_earlier_than_asked) {
    event_loop loop;
    std::vector<int> order;
    std::vector<event_loop::clock::duration> late;
    // Taken before any timer is added, so each timer is due no earlier than start plus its delay
    // and the differences collected below cannot be negative unless one fires early.
    auto start = event_loop::clock::now();
    // Added out of order on purpose: due times and not the order of adding decide, which gives 30,
    // 60, 120.
    for (int ms : {120, 30, 60}) {
        loop.add_timer(std::chrono::milliseconds(ms), [&, ms] {
            order.push_back(ms);
            late.push_back(event_loop::clock::now() - start - std::chrono::milliseconds(ms));
            if (order.size() == 3) loop.quit();
        });
    }
    // Would be the first to fire, so a cancel that failed would put -1 at the front of the list.
    auto cancelled = loop.add_timer(10ms, [&] { order.push_back(-1); });
    loop.cancel_timer(cancelled);
    loop.run();
    EXPECT_EQ(order, (std::vector<int>{30, 60, 120}));
    for (auto d : late) EXPECT_GE(d.count(), 0) << "a timer fired early";
}

TEST(event_loop, a_periodic_timer_repeats_until_it_cancels_itself) {
    event_loop loop;
    int fired = 0;
    // Declared ahead of the timer because the callback refers to it. It has its value by the time
    // the callback first runs, in loop.run().
    event_loop::timer_id id = 0;
    auto start = event_loop::clock::now();
    id = loop.add_timer(
        5ms,
        [&] {
            if (++fired == 4) {
                // The timer is cancelled from inside its own callback, so the loop must not arm it
                // again afterwards.
                loop.cancel_timer(id);
                // Five periods long, which gives a timer that was not really cancelled time to
                // push the count beyond 4.
                loop.add_timer(50ms, [&] { loop.quit(); });
            }
        },
        10ms);
    loop.run();
    EXPECT_EQ(fired, 4);
    // 5 ms, then three periods of 10 ms, then the 50 ms wait for more firings that must not come.
    EXPECT_GE(event_loop::clock::now() - start, 85ms);
}

TEST(event_loop, watches_report_readable_fds_and_may_be_removed_from_their_callback) {
    event_loop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string received;
    int calls = 0;
    // As with the timer, the callback removes its own watch through an id captured by reference
    // and assigned before the loop runs.
    event_loop::watch_id id = loop.add_watch(fds[0], POLLIN, [&](short revents) {
        ++calls;
        EXPECT_TRUE(revents & POLLIN);
        char buf[16];
        auto n = read(fds[0], buf, sizeof buf);
        if (n > 0) received.append(buf, static_cast<std::size_t>(n));
        if (received == "ping") {
            loop.remove_watch(id);
            // Still readable, but no longer watched: the callback must not run again.
            ASSERT_EQ(write(fds[1], "x", 1), 1);
            loop.add_timer(50ms, [&] { loop.quit(); });
        }
    });
    std::thread writer([&] {
        // Gives the loop time to be waiting in poll before the data arrives.
        std::this_thread::sleep_for(20ms);
        ASSERT_EQ(write(fds[1], "ping", 4), 4);
    });
    loop.run();
    writer.join();
    EXPECT_EQ(received, "ping");
    // A pipe takes a write this small in one piece, so a single read gets all of "ping" and one
    // call is enough. A second call would mean that the removed watch was still served.
    EXPECT_EQ(calls, 1);
    close(fds[0]);
    close(fds[1]);
}

TEST(event_loop, a_handled_signal_reaches_the_loop_thread_as_an_event) {
    event_loop loop;
    int got = 0;
    // The callback runs as an ordinary event on the loop's thread, outside signal context, which
    // is why it may use test macros and call quit().
    loop.handle_signals({SIGUSR1}, [&](int sig) {
        got = sig;
        EXPECT_TRUE(loop.is_loop_thread());
        loop.quit();
    });
    pthread_t self = pthread_self();
    std::thread sender([self] {
        std::this_thread::sleep_for(20ms);
        // Sent to the thread that runs the loop, so the signal arrives while that thread is
        // waiting.
        pthread_kill(self, SIGUSR1);
    });
    loop.run();
    sender.join();
    EXPECT_EQ(got, SIGUSR1);
}

TEST(event_loop, an_idle_loop_sleeps_instead_of_spinning) {
    // The loop runs on a thread of its own so that its CPU time can be read alone.
    std::promise<event_loop*> made;
    std::thread runner([&] {
        event_loop loop;
        // The loop lives on the runner's stack. The pointer is valid until run() returns there, so
        // it must not be used after the quit() below.
        made.set_value(&loop);
        loop.add_timer(std::chrono::hours(1), [] {});  // a far timer must not shorten the sleep
        loop.run();
    });
    event_loop* loop = made.get_future().get();
    clockid_t cpu;
    ASSERT_EQ(pthread_getcpuclockid(runner.native_handle(), &cpu), 0);
    auto cpu_ms = [&] {
        timespec ts{};
        clock_gettime(cpu, &ts);
        return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
    };
    // Lets the start of the thread and loop pass, so that their CPU time is not counted.
    std::this_thread::sleep_for(50ms);
    double before = cpu_ms();
    std::this_thread::sleep_for(500ms);
    double used = cpu_ms() - before;
    loop->quit();
    runner.join();
    // A loop that spins would use close to the full 500 ms, so the limit of 100 ms separates the
    // two cases and still leaves room for a busy machine.
    EXPECT_LT(used, 100.0) << "an idle loop used " << used << " ms of CPU in 500 ms";
}

TEST(event_loop, a_nested_run_serves_tasks_timers_and_other_threads_until_its_condition_holds) {
    event_loop loop;
    std::vector<std::string> seen;
    std::vector<std::string> order;
    loop.post([&] {
        order.push_back("outer task");
        loop.post([&] { seen.push_back("posted"); });
        loop.add_timer(1ms, [&] { seen.push_back("timer"); });
        // Its call can only be served by the nested run, as the outer run is busy with this very
        // task.
        std::thread other([&] { loop.call([&] { seen.push_back("call"); }); });
        EXPECT_TRUE(loop.run_until([&] { return seen.size() == 3; }));
        // Joined after the nested run and not before: the other thread waits for this one to serve
        // its call, so an earlier join would block both.
        other.join();
        order.push_back("nested run returned");
        loop.quit();
    });
    loop.run();
    EXPECT_EQ(order, (std::vector<std::string>{"outer task", "nested run returned"}));
    // The three sources may arrive in any order, so only the set is compared.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"call", "posted", "timer"}));
}

TEST(event_loop, a_quit_ends_a_nested_run_and_then_the_outer_run) {
    event_loop loop;
    bool nested_result = true;
    bool later_task_ran = false;
    loop.post([&] {
        loop.post([&] { loop.quit(); });
        // The condition never holds, so only the quit posted above can end this run, and the
        // result is then false.
        nested_result = loop.run_until([] { return false; });
        loop.post([&] { later_task_ran = true; });
    });
    loop.run();
    EXPECT_FALSE(nested_result);
    EXPECT_FALSE(later_task_ran) << "the quit stays pending for the outer run";
    // The task posted after the nested run is still in the queue, as the outer run ended without
    // starting it.
    EXPECT_EQ(loop.pending(), 1u);
}

}  // namespace

namespace {

// A task that must wait for work of another thread runs the loop nested: the work it waits for
// lands and other tasks and timers go on meanwhile.
TEST(event_loop, run_until_serves_the_loop_from_inside_a_task_until_its_condition_holds) {
    event_loop loop;
    std::vector<std::string> order;
    bool landed = false;
    int ticks = 0;
    auto tick = loop.add_timer(
        0ms, [&] { ++ticks; }, 1ms);
    // Declared outside the task that starts it, so it can be joined after run() has returned.
    std::thread worker;
    loop.post([&] {
        order.push_back("waiting");
        worker = std::thread([&] { loop.post([&] { order.push_back("landed"), landed = true; }); });
        // Needs both the other thread's task and at least two ticks, so it holds only if the
        // nested run serves posts and timers alike.
        EXPECT_TRUE(loop.run_until([&] { return landed && ticks >= 2; }));
        order.push_back("answered");
        loop.cancel_timer(tick);
        loop.quit();
    });
    loop.post([&] { order.push_back("other task"); });
    loop.run();
    worker.join();
    // "other task" was queued before the loop started, while the worker posts only once the first
    // task is running, so "landed" comes after it.
    EXPECT_EQ(order, (std::vector<std::string>{"waiting", "other task", "landed", "answered"}));
}

// A quit ends the nested run (false) and stays pending, so the run outside it ends as well.
TEST(event_loop, a_quit_ends_a_nested_run_and_the_run_around_it) {
    event_loop loop;
    std::vector<std::string> order;
    loop.post([&] {
        loop.post([&] { loop.quit(); });
        // Gives false because the quit ended it and not its condition.
        EXPECT_FALSE(loop.run_until([] { return false; }));
        order.push_back("nested run ended");
        loop.post([&] { order.push_back("not in this run"); });
    });
    loop.run();
    EXPECT_EQ(order, std::vector<std::string>{"nested run ended"});
    EXPECT_EQ(loop.pending(), 1u);
}

}  // namespace

namespace {

TEST(event_loop, call_with_release_lets_the_caller_go_at_the_release_while_the_task_goes_on) {
    event_loop loop;
    std::vector<std::string> order;
    // Needed because the caller's thread and the loop's thread both add to the list.
    std::mutex m;
    auto note = [&](std::string s) {
        std::lock_guard lock(m);
        order.push_back(std::move(s));
    };
    // Set and read only on the loop's thread, by the posted task and the nested run's condition,
    // so it needs no lock.
    bool went_on = false;
    std::thread caller([&] {
        EXPECT_TRUE(loop.call_with_release([&](const std::function<void()>& release) {
            note("task");
            // Wakes the caller while this task goes on. The task sets no end of its own: it waits
            // until the caller, back from its call, posts the change of went_on, which fixes the
            // order that is compared at the end.
            release();
            release();  // a second release does nothing more
            // Goes on in a nested run until the caller says it has returned.
            loop.run_until([&] { return went_on; });
            note("task ends");
        }));
        note("caller back");
        loop.post([&] { went_on = true; });
        // An exception before the release reaches the caller; the loop goes on.
        EXPECT_THROW(loop.call_with_release([](const std::function<void()>&) { throw std::runtime_error("no"); }),
                     std::runtime_error);
        loop.quit();
    });
    loop.run();
    caller.join();
    EXPECT_EQ(order, (std::vector<std::string>{"task", "caller back", "task ends"}));
}

TEST(event_loop, call_with_release_under_a_cancelled_scope_never_runs) {
    event_loop loop;
    pelorine::player::call_scope scope;
    scope.cancel();
    bool ran = false;
    // The call has to return false instead of waiting, or the quit behind it would not be reached
    // and run() would not end.
    std::thread caller([&] {
        EXPECT_FALSE(loop.call_with_release([&](const std::function<void()>&) { ran = true; }, scope));
        loop.quit();
    });
    loop.run();
    caller.join();
    EXPECT_FALSE(ran);
}

}  // namespace
