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

inbox_event::~inbox_event() {
    if (ended_) *ended_ = true;
}

void inbox_event::post(event_loop::task t) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(t));
    }
    drain_.schedule();
}

void inbox_event::clear() {
    std::deque<event_loop::task> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(tasks_);
    }
    drain_.cancel();
}

void inbox_event::drain() {
    // A task may run the loop beneath itself (which drains here again), end the owner, or throw.
    struct turn {
        bool*& slot;
        bool* outer;
        bool ended = false;
        ~turn() {
            if (!ended)
                slot = outer;
            else if (outer)
                *outer = true;
        }
    } here{ended_, ended_};
    ended_ = &here.ended;
    for (;;) {
        event_loop::task t;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return;
            t = std::move(tasks_.front());
            tasks_.pop_front();
            // Asked again for the rest: a task that waits in a nested run of the loop, or throws,
            // leaves them to the next drain instead of stranding them.
            if (!tasks_.empty()) drain_.schedule();
        }
        t();
        if (here.ended) return;
    }
}

}  // namespace pelorine::player
