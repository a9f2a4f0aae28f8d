/*
 * Spaces out retries on an event loop, doubling the wait up to a limit and ignoring a request
 * while a timer is held.
 */
#include "player/remote/backoff_timer.h"

#include <algorithm>
#include <utility>

namespace pelorine::player::remote {

backoff_timer::backoff_timer(event_loop& loop, std::chrono::milliseconds first, std::chrono::milliseconds most)
    : loop_(loop), first_(first), most_(most), delay_(first) {}

backoff_timer::~backoff_timer() { cancel(); }

void backoff_timer::schedule(std::function<void()> retry) {
    if (timer_) return;
    // The present wait is used before it doubles: with 1 s first and 5 s at most, the waits are 1,
    // 2, 4, 5 and 5 s.
    auto delay = delay_;
    delay_ = std::min(most_, delay_ * 2);
    timer_ = loop_.add_timer(delay, std::move(retry));
}

void backoff_timer::cancel() {
    if (timer_) loop_.cancel_timer(*timer_);
    timer_.reset();
}

}  // namespace pelorine::player::remote
