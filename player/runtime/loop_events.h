#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "player/runtime/event_loop.h"

namespace pelorine::player {

/// A timer that belongs to its owner: schedule() arms it (again), cancel() or the owner's end
/// disarms it, so that it never fires into an owner that is gone. One-shot unless given a period.
/// Loop thread only; the callback may cancel, re-arm or destroy its own event.
class timer_event {
public:
    timer_event(event_loop& loop, event_loop::task on_fire) : loop_(loop), on_fire_(std::move(on_fire)) {}
    ~timer_event() { cancel(); }
    timer_event(const timer_event&) = delete;
    timer_event& operator=(const timer_event&) = delete;

    /// Fires after `delay` (and every `period` after that, when one is given); an armed timer is
    /// re-armed from now.
    void schedule(event_loop::clock::duration delay,
                  event_loop::clock::duration period = event_loop::clock::duration::zero());
    void cancel();
    /// Armed: a one-shot that has not fired yet, or a periodic timer.
    bool pending() const noexcept { return id_.has_value(); }

private:
    event_loop& loop_;
    event_loop::task on_fire_;
    std::optional<event_loop::timer_id> id_;
};

/// A watch on a file descriptor that belongs to its owner: open() starts it, close() or the
/// owner's end stops it. The descriptor stays the caller's; stop the watch before closing it.
/// Loop thread only; the callback may close or destroy its own watch.
class watch_event {
public:
    watch_event(event_loop& loop, std::function<void(short revents)> on_ready)
        : loop_(loop), on_ready_(std::move(on_ready)) {}
    ~watch_event() { close(); }
    watch_event(const watch_event&) = delete;
    watch_event& operator=(const watch_event&) = delete;

    /// Watches `fd` for `events` (POLLIN, POLLOUT, ...); replaces an earlier watch.
    void open(int fd, short events);
    void close();
    bool active() const noexcept { return id_.has_value(); }

private:
    event_loop& loop_;
    std::function<void(short)> on_ready_;
    std::optional<event_loop::watch_id> id_;
};

/// Work deferred to the loop's next turn, once however often it is asked for before then: for
/// what should happen after the current task and its siblings have had their say (change
/// notifications, a wake-up from another thread). schedule() from any thread; cancel() and the
/// destructor on the loop thread, once no other thread may schedule it any more.
class defer_event {
public:
    defer_event(event_loop& loop, event_loop::task run) : loop_(loop), run_(std::move(run)) {}
    ~defer_event() { cancel(); }
    defer_event(const defer_event&) = delete;
    defer_event& operator=(const defer_event&) = delete;

    void schedule() { loop_.schedule_deferred(*this); }
    void cancel() { loop_.cancel_deferred(*this); }
    bool pending() const { return loop_.deferred_pending(*this); }

private:
    friend class event_loop;
    event_loop& loop_;
    event_loop::task run_;
    // Guarded by the loop's mutex.
    bool scheduled_ = false;
};

/// Tasks that other threads hand to their owner on the loop: post() queues one from any thread,
/// and the loop runs those queued, in order, on its next turn. clear() and the owner's end drop
/// the tasks not run yet, so that none runs into an owner that is gone (a task may end the owner
/// itself: the rest are not run). post() from any thread; clear() and the destructor on the loop
/// thread, once no other thread may post any more (the owner's worker has been joined).
class inbox_event {
public:
    explicit inbox_event(event_loop& loop) : drain_(loop, [this] { drain(); }) {}
    ~inbox_event();
    inbox_event(const inbox_event&) = delete;
    inbox_event& operator=(const inbox_event&) = delete;

    void post(event_loop::task t);
    /// post() as a function, for a worker that takes one.
    std::function<void(event_loop::task)> poster() {
        return [this](event_loop::task t) { post(std::move(t)); };
    }
    void clear();

private:
    void drain();

    std::mutex mutex_;
    std::deque<event_loop::task> tasks_;
    defer_event drain_;
    // Loop thread only: set by the destructor when a task ended the owner inside drain().
    bool* ended_ = nullptr;
};

}  // namespace pelorine::player
