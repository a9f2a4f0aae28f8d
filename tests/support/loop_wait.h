#pragma once

// Turning a real main loop until a state is reached, for tests of what runs on it.

#include <chrono>
#include <functional>

#include "player/runtime/event_loop.h"

namespace test_support {

/// Runs the loop until `done` holds, checking it every millisecond; a guard of 20 seconds ends a
/// test that would otherwise never end. Whether `done` held. The loop's thread.
inline bool run_until(pelorine::player::event_loop& loop, const std::function<bool()>& done) {
    bool gave_up = false;
    auto check = loop.add_timer(
        std::chrono::milliseconds(1),
        [&] {
            if (done()) loop.quit();
        },
        std::chrono::milliseconds(1));
    auto guard = loop.add_timer(std::chrono::seconds(20), [&] {
        gave_up = true;
        loop.quit();
    });
    if (!done()) loop.run();
    loop.cancel_timer(check);
    loop.cancel_timer(guard);
    return !gave_up && done();
}

}  // namespace test_support
