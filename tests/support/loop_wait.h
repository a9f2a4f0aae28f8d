#pragma once

// Turning a real main loop until a state is reached, for tests of what runs on it.

#include <chrono>
#include <functional>

#include "player/runtime/event_loop.h"
#include "player/runtime/loop_events.h"

namespace test_support {

/// Runs the loop until `done` holds, checking it every millisecond; a guard of 20 seconds ends a
/// test that would otherwise never end. Whether `done` held. The loop's thread.
inline bool run_until(pelorine::player::event_loop& loop, const std::function<bool()>& done) {
    using pelorine::player::timer_event;
    bool gave_up = false;
    timer_event check(loop, [&] {
        if (done()) loop.quit();
    });
    check.schedule(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
    timer_event guard(loop, [&] {
        gave_up = true;
        loop.quit();
    });
    guard.schedule(std::chrono::seconds(20));
    if (!done()) loop.run();
    return !gave_up && done();
}

/// The host's main loop for a test, each run of it bounded: work posted from any thread, mpv's
/// wakeups and the workers' results run in run_until, on the thread that made the loop.
class bounded_loop {
public:
    /// Any thread.
    void post(std::function<void()> work) { loop_.post(std::move(work)); }
    /// Runs the loop until done() holds or the time runs out; returns done(). done() is checked
    /// after each task, so the state that made it true is still there when this returns.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        using pelorine::player::timer_event;
        bool out_of_time = false;
        timer_event limit_timer(loop_, [&] { out_of_time = true; });
        limit_timer.schedule(limit);
        // A turn now and then: done() may wait on what another thread does without waking the loop.
        timer_event look_again(loop_, [] {});
        look_again.schedule(std::chrono::milliseconds(10), std::chrono::milliseconds(10));
        loop_.run_until([&] { return out_of_time || done(); });
        return done();
    }
    /// Runs the loop for a while.
    void run_for(std::chrono::milliseconds time) {
        run_until([] { return false; }, time);
    }
    /// Runs what is due now (and what that asks for at once), without waiting.
    void run_pending() { run_for(std::chrono::milliseconds(0)); }
    pelorine::player::event_loop& get() { return loop_; }

private:
    pelorine::player::event_loop loop_;
};

}  // namespace test_support
