/*
 * Resolves adds on a worker thread and runs their completions on the main thread in the order
 * asked. Each add gets a sequence number; its completion stays in a main-thread map while the
 * request crosses under the mutex and the result returns through the inbox. Comparing the last
 * number asked with the last landed tells whether adds are still on their way.
 */
#include "player/embedded/add_queue.h"

#include <malloc.h>

#include "host/core.h"

namespace pelorine::player {

add_queue::add_queue(event_loop& main, bool off_main)
    : main_(main), off_main_(off_main), landings_(off_main ? std::make_unique<inbox_event>(main) : nullptr) {}

add_queue::~add_queue() { stop(); }

add_queue::result add_queue::resolve(const request& req, std::stop_token stop) {
    result r;
    resolution res(req.filter, req.masks, stop, req.limits);
    // The add comes first in the expression so that a success does not short-circuit the remaining
    // locations; one success is enough for ok.
    for (const auto& location : req.locations) r.ok = res.add(location) || r.ok;
    r.notes = std::move(res.notes);
    r.items = make_tracks(std::move(res.files), req.tag_threads, stop);
    return r;
}

void add_queue::ask(request req, host::location_resolver::resolve_done done) {
    if (stopped_) return;
    if (!runs_off_main()) {
        auto r = resolve(req, {});
        for (const auto& note : r.notes) host::console::error(note);
        done(r.ok, std::move(r.items));
        return;
    }
    auto seq = ++asked_;
    done_.emplace(seq, std::move(done));
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({seq, std::move(req)});
        if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
    }
    wake_.notify_one();
}

void add_queue::work(std::stop_token stop) {
    for (;;) {
        job j;
        {
            std::unique_lock lock(mutex_);
            // On a stop this returns the predicate's value, so with jobs still queued the thread
            // goes on to resolve one with the stop token set and leaves at the check after it.
            if (!wake_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
            j = std::move(jobs_.front());
            jobs_.pop_front();
        }
        auto r = resolve(j.req, stop);
        if (stop.stop_requested()) return;
        // The inbox is here until stop(), which joins this thread first.
        landings_->post([this, seq = j.seq, r = std::make_shared<result>(std::move(r))] { land(seq, std::move(*r)); });
    }
}

void add_queue::land(std::uint64_t seq, result r) {
    if (stopped_) return;
    landed_ = seq;
    // Runs on every way out of this method, a throwing completion included. The handler is called
    // from a destructor, so it must not throw.
    struct tell_when_all_landed {
        add_queue& q;
        ~tell_when_all_landed() {
            if (q.landed_ == q.asked_ && q.all_landed_ && !q.stopped_) q.all_landed_();
        }
    } tell{*this};
    auto it = done_.find(seq);
    if (it == done_.end()) return;
    // Taken out of the map before the call, because the completion may itself ask for another add
    // or stop the queue.
    auto done = std::move(it->second);
    done_.erase(it);
    for (const auto& note : r.notes) host::console::error(note);
    const std::size_t count = r.items.size();
    // While this is above zero wait_landed() returns at once; a completion that queries a playlist
    // would otherwise wait for adds behind its own.
    ++landing_;
    try {
        done(r.ok, std::move(r.items));
    } catch (...) {
        --landing_;
        throw;
    }
    --landing_;
    // The worker's paths and texts for a large add are freed by now: their pages go back too.
    if (count >= 10000) ::malloc_trim(0);
}

void add_queue::wait_landed(bool and_written) {
    if (landing_ > 0 || stopped_ || !off_main_) return;
    auto busy = [this, and_written] { return and_written && busy_ && busy_(); };
    if (landed_ == asked_ && !busy()) return;
    // Fixed before the loop runs, so adds asked meanwhile do not prolong the wait: with 5 asked
    // and 3 landed it ends at 5, even if a sixth arrives.
    const auto target = asked_;
    main_.run_until([&] { return stopped_ || (landed_ >= target && !busy()); });
}

void add_queue::stop() {
    if (stopped_) return;
    stopped_ = true;
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
    // Completions belong to whoever asked (a component, say): dropped here, while it is loaded.
    done_.clear();
    // Only after the join, since the worker posts to the inbox without a lock.
    landings_.reset();
    std::lock_guard lock(mutex_);
    jobs_.clear();
}

}  // namespace pelorine::player
