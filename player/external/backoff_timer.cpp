/*
 * Runs a retry once on the loop's timer, with a growing delay that only a reset shortens again.
 */
#include "player/external/backoff_timer.h"

#include <algorithm>
#include <utility>

namespace pelorine::player::external {

backoff_timer::backoff_timer(event_loop& loop, std::chrono::milliseconds first, std::chrono::milliseconds most)
    : first_(first), most_(most), delay_(first), timer_(loop, [this] {
          // Moved out before the call, so that a retry that calls schedule() again stores its
          // successor without destroying the function that is running.
          auto retry = std::move(retry_);
          retry_ = nullptr;
          if (retry) retry();
      }) {}

void backoff_timer::schedule(std::function<void()> retry) {
    if (timer_.pending()) return;
    retry_ = std::move(retry);
    // Taken before the doubling: with a first delay of 1 s and a most of 5 s, the tries wait 1, 2,
    // 4, 5 and 5 s.
    auto delay = delay_;
    delay_ = std::min(most_, delay_ * 2);
    timer_.schedule(delay);
}

void backoff_timer::cancel() {
    timer_.cancel();
    retry_ = nullptr;
}

}  // namespace pelorine::player::external
