#include "player/runtime/loop_events.h"

namespace pelorine::player {

void timer_event::schedule(event_loop::clock::duration delay, event_loop::clock::duration period) {
    cancel();
    const bool once = period <= event_loop::clock::duration::zero();
    id_ = loop_.add_timer(
        delay,
        [this, once] {
            // Disarmed before the callback, which may arm it again or end its owner.
            if (once) id_.reset();
            auto fire = on_fire_;
            fire();
        },
        period);
}

void timer_event::cancel() {
    if (id_) loop_.cancel_timer(*std::exchange(id_, std::nullopt));
}

void watch_event::open(int fd, short events) {
    close();
    id_ = loop_.add_watch(fd, events, [this](short revents) {
        auto ready = on_ready_;
        ready(revents);
    });
}

void watch_event::close() {
    if (id_) loop_.remove_watch(*std::exchange(id_, std::nullopt));
}

}  // namespace pelorine::player
