#pragma once

#include <chrono>
#include <functional>

#include "player/runtime/event_loop.h"
#include "player/runtime/loop_events.h"

namespace pelorine::player::external {

/// A retry on the loop's timer with a delay that doubles after each try, up to a most; a success
/// sets it back to the first. At most one try is due at a time. Main thread only.
class backoff_timer {
public:
    backoff_timer(event_loop& loop, std::chrono::milliseconds first, std::chrono::milliseconds most);
    backoff_timer(const backoff_timer&) = delete;
    backoff_timer& operator=(const backoff_timer&) = delete;

    /// Calls `retry` once the delay has passed, and doubles the delay; nothing when a try is due.
    void schedule(std::function<void()> retry);
    /// Kept for the try itself, which calls it as it runs: a try that runs is no longer due.
    void forget() noexcept {}
    /// Cancels the due try, if any.
    void cancel();
    /// The next delay is the first again.
    void reset() noexcept { delay_ = first_; }

private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds most_;
    std::chrono::milliseconds delay_;
    std::function<void()> retry_;
    /// Disarmed when it fires, when cancelled, and with its owner.
    timer_event timer_;
};

}  // namespace pelorine::player::external
