#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/helpers.h"

namespace pelorine::player {

class defer_event;

/// A group of blocking calls that can be cancelled together (the sends to one window, say).
/// cancel() wakes every event_loop::call made under the scope whose task has not started yet: they
/// return false, and their tasks never run. Calls made after cancel() return false at once. A task
/// that has started runs to its end, and its caller waits for it. Copies share one scope. Any thread.
class call_scope {
public:
    call_scope();
    /// A scope whose calls also return false, their tasks never to run, when the loop has not
    /// started them within `start_within` (it is held elsewhere): a caller that must answer
    /// someone waits no longer than that.
    explicit call_scope(std::chrono::steady_clock::duration start_within);
    void cancel();

private:
    friend class event_loop;
    struct state;
    std::shared_ptr<state> state_;
};

/// The main thread's loop: work injected from other threads (an eventfd wakes it), one-shot and
/// periodic timers on the steady clock, file-descriptor watches and signals, all on poll(). An idle
/// loop sleeps in poll without a time-out unless a timer is due.
///
/// The loop thread is the thread that constructed the loop; run() must be called there. post(),
/// call(), quit() and is_loop_thread() may be called from any thread; timers, watches and signals
/// are managed on the loop thread only.
class event_loop {
public:
    using task = std::function<void()>;
    using clock = std::chrono::steady_clock;
    using timer_id = std::uint64_t;
    using watch_id = std::uint64_t;

    event_loop();
    ~event_loop();
    event_loop(const event_loop&) = delete;
    event_loop& operator=(const event_loop&) = delete;

    /// Queues a task for the loop thread and returns at once. Tasks run in the order they were
    /// posted; tasks still queued when the loop is destroyed are dropped without running.
    void post(task t);

    /// Runs a task on the loop thread and waits until it has run: directly when called on the loop
    /// thread, else queued behind the tasks posted before it. An exception the task throws is
    /// rethrown here. Returns false, without running it, when the loop is destroyed before the
    /// task's turn came.
    bool call(task t);
    /// call() that also returns false, without running the task, once `scope` is cancelled before
    /// the task has started.
    bool call(task t, const call_scope& scope);

    /// A task that may let its caller go before it ends: it gets a release function (loop thread
    /// only; more than one call does nothing more).
    using releasing_task = std::function<void(const std::function<void()>& release)>;
    /// call() whose caller returns as soon as the task calls release(), or when it returns,
    /// whichever comes first: for a task that goes on in a nested run of the loop (a dialog that
    /// opens the folder chooser answers its caller when the chooser opens). An exception thrown
    /// before the release is rethrown here; one thrown after it is the loop's to report.
    bool call_with_release(releasing_task t, const call_scope& scope = {});

    bool is_loop_thread() const noexcept { return std::this_thread::get_id() == owner_; }

    /// Tasks queued and not yet run. Any thread.
    std::size_t pending() const;

    /// Runs tasks, deferred events, timers and watches until quit(). Loop thread only.
    void run();
    /// Runs the loop from inside a task, timer or watch (or before run()) until `done` holds (true)
    /// or quit() is called (false; the quit stays pending, so the run() outside ends as well).
    /// `done` is checked before each turn and after each task. Loop thread only.
    bool run_until(const std::function<bool()>& done);
    /// Ends run() after the current task; tasks not yet run stay queued for a later run(). A quit()
    /// made while the loop is not running ends the next run() at once. Any thread.
    void quit();

    /// Where run() reports an exception that escaped a posted task, a timer or a watch (the loop
    /// goes on). Set before run(); the default writes the message to standard error.
    void set_error_handler(std::function<void(const char* what)> on_error);

    /// Runs `t` once after `delay`; with a period, again every period after that until cancelled.
    timer_id add_timer(clock::duration delay, task t, clock::duration period = clock::duration::zero());
    /// Cancels a timer; safe from inside its own task and for timers that have already fired.
    void cancel_timer(timer_id id);

    /// Calls `on_ready(revents)` whenever poll() reports one of `events` (POLLIN, POLLOUT, ...) on fd.
    /// The loop does not own fd; remove the watch before closing it.
    watch_id add_watch(int fd, short events, std::function<void(short revents)> on_ready);
    /// Removes a watch; safe from inside any watch's callback.
    void remove_watch(watch_id id);

    /// Blocks the given signals for the calling thread and receives them through a signalfd; each
    /// arrival calls on_signal(signal number) on the loop thread. Threads started afterwards inherit
    /// the blocked mask, so call this before other threads exist (at the top of main()).
    void handle_signals(std::initializer_list<int> signals, std::function<void(int)> on_signal);

private:
    friend class defer_event;
    void schedule_deferred(defer_event& e);
    void cancel_deferred(defer_event& e);
    bool deferred_pending(const defer_event& e) const;
    void run_deferred();

    struct timer {
        task run;
        clock::duration period;
    };
    struct watch {
        int fd;
        short events;
        std::function<void(short)> on_ready;
    };

    void wake();
    void drain_wakeups();
    void run_tasks(const std::function<bool()>* done = nullptr);
    void guarded(const std::function<void()>& f);
    void run_due_timers();
    void read_signals();
    int poll_timeout_ms() const;
    bool quitting() const;
    /// One turn: tasks, due timers, then one poll and its watches. Returns early, before the poll,
    /// when the loop quits or `done` holds.
    void turn(const std::function<bool()>* done);

    const std::thread::id owner_;
    host::unique_fd wake_fd_;
    host::unique_fd signal_fd_;
    std::function<void(int)> on_signal_;
    std::function<void(const char*)> on_error_;

    mutable std::mutex mutex_;
    std::deque<task> tasks_;
    // Deferred events scheduled for the next turn, in the order asked.
    std::deque<defer_event*> deferred_;
    bool quit_ = false;
    bool closed_ = false;

    // Loop thread only.
    std::map<std::pair<clock::time_point, timer_id>, timer> timers_;
    std::map<timer_id, clock::time_point> timer_due_;
    timer_id next_timer_ = 1;
    std::map<watch_id, watch> watches_;
    watch_id next_watch_ = 1;
};

}  // namespace pelorine::player
