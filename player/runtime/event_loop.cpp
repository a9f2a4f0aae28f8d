#include "player/runtime/event_loop.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "player/runtime/loop_events.h"

namespace pelorine::player {
struct call_scope::state {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    /// Zero: no bound.
    std::chrono::steady_clock::duration start_within{};
};

call_scope::call_scope() : state_(std::make_shared<state>()) {}

call_scope::call_scope(std::chrono::steady_clock::duration start_within) : call_scope() {
    state_->start_within = start_within;
}

void call_scope::cancel() {
    {
        std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
    }
    state_->changed.notify_all();
}

event_loop::event_loop()
    : owner_(std::this_thread::get_id()),
      wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      on_error_([](const char* what) { std::fprintf(stderr, "pelorine: unhandled error in main loop: %s\n", what); }) {
    if (!wake_fd_) throw std::system_error(errno, std::generic_category(), "eventfd");
}

event_loop::~event_loop() {
    std::deque<task> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
        for (auto* e : deferred_) e->scheduled_ = false;
        deferred_.clear();
    }
    // Destroying the dropped tasks wakes any call() that waits for one of them.
    dropped.clear();
}

void event_loop::wake() {
    std::uint64_t one = 1;
    // A full counter (EAGAIN) still means "readable", which is all the loop needs.
    [[maybe_unused]] auto n = ::write(wake_fd_.get(), &one, sizeof one);
}

void event_loop::drain_wakeups() {
    std::uint64_t count;
    [[maybe_unused]] auto n = ::read(wake_fd_.get(), &count, sizeof count);
}

void event_loop::post(task t) {
    bool was_empty;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        was_empty = tasks_.empty();
        tasks_.push_back(std::move(t));
    }
    // The loop looks at the queue before every poll, so only the first task of a batch has to wake it.
    if (was_empty) wake();
}

bool event_loop::call(task t) { return call(std::move(t), call_scope{}); }

bool event_loop::call(task t, const call_scope& scope) {
    return call_with_release([&t](const std::function<void()>&) { t(); }, scope);
}

bool event_loop::call_with_release(releasing_task t, const call_scope& scope) {
    const std::shared_ptr<call_scope::state> shared = scope.state_;
    if (is_loop_thread()) {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->cancelled) return false;
        }
        t([] {});
        return true;
    }

    // What the caller and its queued task share, guarded by the scope's mutex. `given_up` means
    // the task will never run: the loop dropped it, or the scope was cancelled before it started;
    // `ran` that the caller may go (the task returned or released it).
    enum class phase { queued, running, ran, given_up };
    struct pending_call {
        std::shared_ptr<call_scope::state> scope;
        phase at = phase::queued;
        std::exception_ptr error;
    };
    // Destroyed with the last copy of the task, whether it ran or was dropped, so that a caller is
    // never left waiting for a task that is gone.
    struct finisher {
        std::shared_ptr<pending_call> call;
        ~finisher() {
            {
                std::lock_guard lock(call->scope->mutex);
                if (call->at == phase::queued) call->at = phase::given_up;
            }
            call->scope->changed.notify_all();
        }
    };
    auto pending = std::make_shared<pending_call>();
    pending->scope = shared;
    // std::function needs a copyable target, so the copies share one finisher.
    auto done = std::make_shared<finisher>();
    done->call = pending;
    post([f = std::move(done), t = std::move(t)] {
        auto call = f->call;
        {
            std::lock_guard lock(call->scope->mutex);
            if (call->at != phase::queued || call->scope->cancelled) return;
            call->at = phase::running;
        }
        // Lets the caller go; an exception given is handed to it, when it still waits.
        auto finish = [call](std::exception_ptr error) {
            {
                std::lock_guard lock(call->scope->mutex);
                if (call->at != phase::running) return false;
                call->error = std::move(error);
                call->at = phase::ran;
            }
            call->scope->changed.notify_all();
            return true;
        };
        std::exception_ptr error;
        try {
            t([finish] { finish(nullptr); });
        } catch (...) {
            error = std::current_exception();
        }
        if (!finish(error) && error) std::rethrow_exception(error);
    });

    std::exception_ptr error;
    {
        std::unique_lock lock(shared->mutex);
        auto settled = [&] {
            return pending->at == phase::ran || pending->at == phase::given_up ||
                   (pending->at == phase::queued && shared->cancelled);
        };
        // A task the loop has not started in time is given up; one that started is waited for.
        if (shared->start_within != std::chrono::steady_clock::duration::zero() &&
            !shared->changed.wait_for(lock, shared->start_within,
                                      [&] { return settled() || pending->at != phase::queued; })) {
            pending->at = phase::given_up;
            return false;
        }
        shared->changed.wait(lock, settled);
        if (pending->at != phase::ran) {
            pending->at = phase::given_up;
            return false;
        }
        // Taken out under the lock, so the exception belongs to this thread alone from here on.
        error = std::move(pending->error);
    }
    if (error) std::rethrow_exception(error);
    return true;
}

std::size_t event_loop::pending() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void event_loop::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake();
}

void event_loop::set_error_handler(std::function<void(const char*)> on_error) { on_error_ = std::move(on_error); }

void event_loop::guarded(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        on_error_(e.what());
    } catch (...) {
        on_error_("unknown exception");
    }
}

void event_loop::run_tasks(const std::function<bool()>* done) {
    std::size_t batch;
    {
        std::lock_guard lock(mutex_);
        batch = tasks_.size();
    }
    // Only the tasks that were queued when the batch began: a task that posts again cannot keep
    // the loop from its timers and watches.
    for (std::size_t i = 0; i < batch; ++i) {
        task t;
        {
            std::lock_guard lock(mutex_);
            if (quit_ || tasks_.empty()) return;
            t = std::move(tasks_.front());
            tasks_.pop_front();
        }
        guarded(t);
        if (done && (*done)()) return;
    }
}

void event_loop::run_due_timers() {
    const auto now = clock::now();
    std::vector<timer_id> due;
    for (auto it = timers_.begin(); it != timers_.end() && it->first.first <= now; ++it)
        due.push_back(it->first.second);
    for (timer_id id : due) {
        {
            std::lock_guard lock(mutex_);
            if (quit_) return;
        }
        auto d = timer_due_.find(id);
        // Cancelled by an earlier timer of this round, or already run (and moved on) by a turn
        // nested inside one.
        if (d == timer_due_.end() || d->second > now) continue;
        auto node = timers_.extract({d->second, id});
        task run = node.mapped().run;
        if (node.mapped().period > clock::duration::zero()) {
            // A loop that fell behind skips the missed periods instead of firing them in a burst.
            auto next = d->second + node.mapped().period;
            if (next <= now) next = now + node.mapped().period;
            d->second = next;
            node.key() = {next, id};
            timers_.insert(std::move(node));
        } else {
            timer_due_.erase(d);
        }
        guarded(run);
    }
}

void event_loop::schedule_deferred(defer_event& e) {
    {
        std::lock_guard lock(mutex_);
        if (closed_ || e.scheduled_) return;
        e.scheduled_ = true;
        deferred_.push_back(&e);
    }
    // On the loop thread the next poll does not wait while something is deferred.
    if (!is_loop_thread()) wake();
}

void event_loop::cancel_deferred(defer_event& e) {
    std::lock_guard lock(mutex_);
    if (!e.scheduled_) return;
    e.scheduled_ = false;
    std::erase(deferred_, &e);
}

bool event_loop::deferred_pending(const defer_event& e) const {
    std::lock_guard lock(mutex_);
    return e.scheduled_;
}

void event_loop::run_deferred() {
    std::size_t batch;
    {
        std::lock_guard lock(mutex_);
        batch = deferred_.size();
    }
    // Those scheduled meanwhile (a deferred event asking for itself again) wait for the next turn.
    for (std::size_t i = 0; i < batch; ++i) {
        defer_event* e;
        {
            std::lock_guard lock(mutex_);
            if (quit_ || deferred_.empty()) return;
            e = deferred_.front();
            deferred_.pop_front();
            e->scheduled_ = false;
        }
        // A copy: the event may be destroyed by what it runs.
        auto run = e->run_;
        guarded(run);
    }
}

int event_loop::poll_timeout_ms() const {
    {
        std::lock_guard lock(mutex_);
        if (!tasks_.empty() || !deferred_.empty() || quit_) return 0;
    }
    if (timers_.empty()) return -1;
    auto wait = timers_.begin()->first.first - clock::now();
    if (wait <= clock::duration::zero()) return 0;
    // Rounded up: waking a little early would only find the timer not yet due and poll again.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void event_loop::read_signals() {
    signalfd_siginfo info;
    while (::read(signal_fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        int signo = static_cast<int>(info.ssi_signo);
        if (on_signal_) guarded([&] { on_signal_(signo); });
    }
}

bool event_loop::quitting() const {
    std::lock_guard lock(mutex_);
    return quit_;
}

void event_loop::turn(const std::function<bool()>* done) {
    std::vector<watch_id> polled;
    run_tasks(done);
    if (done && (*done)()) return;
    run_deferred();
    if (done && (*done)()) return;
    run_due_timers();
    if (quitting() || (done && (*done)())) return;
    // Local to the turn: a watch's callback may run a nested turn.
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_.get(), POLLIN, 0});
    if (signal_fd_) fds.push_back({signal_fd_.get(), POLLIN, 0});
    const std::size_t first_watch = fds.size();
    for (auto& [id, w] : watches_) {
        fds.push_back({w.fd, w.events, 0});
        polled.push_back(id);
    }
    int n = ::poll(fds.data(), fds.size(), poll_timeout_ms());
    if (n < 0) {
        if (errno == EINTR) return;
        throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (n == 0) return;
    if (fds[0].revents) drain_wakeups();
    if (signal_fd_ && fds[1].revents) read_signals();
    for (std::size_t i = 0; i < polled.size(); ++i) {
        short revents = fds[first_watch + i].revents;
        if (!revents) continue;
        // An earlier callback of this round may have removed this watch.
        auto it = watches_.find(polled[i]);
        if (it == watches_.end()) continue;
        auto on_ready = it->second.on_ready;
        guarded([&] { on_ready(revents); });
    }
}

void event_loop::run() {
    if (!is_loop_thread()) throw std::logic_error("event_loop::run called outside the loop thread");
    for (;;) {
        turn(nullptr);
        std::lock_guard lock(mutex_);
        if (quit_) {
            quit_ = false;
            return;
        }
    }
}

bool event_loop::run_until(const std::function<bool()>& done) {
    if (!is_loop_thread()) throw std::logic_error("event_loop::run_until called outside the loop thread");
    for (;;) {
        if (done()) return true;
        if (quitting()) return false;
        turn(&done);
    }
}

event_loop::timer_id event_loop::add_timer(clock::duration delay, task t, clock::duration period) {
    timer_id id = next_timer_++;
    auto due = clock::now() + delay;
    timers_.emplace(std::pair{due, id}, timer{std::move(t), period});
    timer_due_.emplace(id, due);
    return id;
}

void event_loop::cancel_timer(timer_id id) {
    auto d = timer_due_.find(id);
    if (d == timer_due_.end()) return;
    timers_.erase({d->second, id});
    timer_due_.erase(d);
}

event_loop::watch_id event_loop::add_watch(int fd, short events, std::function<void(short)> on_ready) {
    watch_id id = next_watch_++;
    watches_.emplace(id, watch{fd, events, std::move(on_ready)});
    return id;
}

void event_loop::remove_watch(watch_id id) { watches_.erase(id); }

void event_loop::handle_signals(std::initializer_list<int> signals, std::function<void(int)> on_signal) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    if (int e = pthread_sigmask(SIG_BLOCK, &set, nullptr))
        throw std::system_error(e, std::generic_category(), "sigmask");
    host::unique_fd fd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd) throw std::system_error(errno, std::generic_category(), "signalfd");
    signal_fd_ = std::move(fd);
    on_signal_ = std::move(on_signal);
}

}  // namespace pelorine::player
