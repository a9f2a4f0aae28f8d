#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/services/location_resolver.h"
#include "player/embedded/resolver.h"
#include "player/runtime/event_loop.h"
#include "player/runtime/loop_events.h"

namespace pelorine::player {

/// Adds that resolve off the main thread and land on it in the order they were asked.
///
/// ask() queues an add and returns; one worker thread resolves the adds one after another
/// (folder walks, playlist files, tags) and posts each result to the main thread, where its
/// completion runs. wait_landed() is what the playlist services call first: when adds asked before
/// it are still on their way, it runs the main loop (nested) until they have landed, so a query
/// or change of playlist items sees them while the loop goes on serving everything else.
///
/// ask(), wait_landed(), pending() and stop() are main thread only; the worker is owned here.
class add_queue {
public:
    struct request {
        std::vector<std::string> locations;
        bool filter = true;
        name_masks masks;
        unsigned tag_threads = 0;
        resolve_limits limits;
    };

    /// Adds land on `main`; without `off_main`, they resolve at once on the caller's thread.
    add_queue(event_loop& main, bool off_main);
    ~add_queue();
    add_queue(const add_queue&) = delete;
    add_queue& operator=(const add_queue&) = delete;

    bool runs_off_main() const noexcept { return off_main_; }

    /// Queues an add; `done` runs on the main thread when its items are ready (after the `done`
    /// of every earlier add), unless stop() comes first.
    void ask(request req, host::location_resolver::resolve_done done);

    /// Returns once every add asked so far has landed, running the main loop meanwhile; at once
    /// inside a completion (the adds before it have landed), after stop(), and when the loop quits.
    /// With `and_written` (a query) also once the other work below is done; a change goes behind
    /// that work by itself and does not wait for it.
    void wait_landed(bool and_written = true);
    /// Other work that a later query must see finished (the store's background writes): while it
    /// says busy, wait_landed() waits too. Its end must wake the main loop.
    void also_wait_for(std::function<bool()> busy) { busy_ = std::move(busy); }
    /// True while an add is on its way or the other work above is busy.
    bool busy() const { return landed_ != asked_ || (busy_ && busy_()); }
    /// Runs on the main thread after the last add on its way has landed. Empty: none.
    void on_all_landed(std::function<void()> f) { all_landed_ = std::move(f); }

    /// Adds asked and not yet landed.
    std::uint64_t pending() const noexcept { return asked_ - landed_; }

    /// Ends the add in progress within a moment, drops those queued (their completions never run)
    /// and joins the worker. Every add that landed is already in its playlist; the queue no longer
    /// touches the loop, which may end before it. Idempotent.
    void stop();

private:
    struct job {
        std::uint64_t seq;
        request req;
    };
    struct result {
        bool ok = false;
        std::vector<host::track_ptr> items;
        std::vector<std::string> notes;
    };

    static result resolve(const request& req, std::stop_token stop);
    void work(std::stop_token stop);
    void land(std::uint64_t seq, result r);

    event_loop& main_;
    const bool off_main_;
    std::function<bool()> busy_;
    std::function<void()> all_landed_;

    // Main thread only.
    std::uint64_t asked_ = 0;
    std::uint64_t landed_ = 0;
    int landing_ = 0;
    bool stopped_ = false;
    std::map<std::uint64_t, host::location_resolver::resolve_done> done_;
    /// The worker's results on their way to the main thread; none once stopped.
    std::unique_ptr<inbox_event> landings_;

    // Shared with the worker.
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<job> jobs_;
    std::jthread worker_;
};

}  // namespace pelorine::player
