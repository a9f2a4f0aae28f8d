/*
 * Tracks whether database writes succeed and counts background writes so that callers can wait for
 * them. Failures and successes flip one shared state under a mutex, and only the change from one
 * to the other produces a console line. The queue counters share that mutex with a condition
 * variable that wakes the waiters.
 */
#include "player/store/store_health.h"

#include <sqlite3.h>

namespace pelorine::player::store {

store_health& store_health::instance() {
    static store_health health;
    return health;
}

void store_health::set_console(std::function<void(std::string_view, bool)> out) {
    std::lock_guard lock(mutex_);
    out_ = std::move(out);
}

void store_health::failed(std::string_view what, std::string_view reason, int code) {
    std::string line;
    std::function<void(std::string_view, bool)> out;
    {
        std::lock_guard lock(mutex_);
        const bool first = !state_.failing;
        state_.failing = true;
        state_.what = std::string(what);
        state_.reason = reason.empty() ? std::string("unknown error") : std::string(reason);
        state_.code = code;
        ++state_.failures;
        // Later failures of the same spell still update the reason, code and count, but print
        // nothing.
        if (!first) return;
        line =
            state_.what + ": " + state_.reason + "; changes are not being kept until the database takes writes again";
        out = out_;
    }
    // Called after the lock is released, on a copy, so a callback that calls back into this object
    // does not deadlock.
    if (out) out(line, true);
}

void store_health::stored() {
    std::function<void(std::string_view, bool)> out;
    {
        std::lock_guard lock(mutex_);
        if (!state_.failing || keeps_nothing_) return;
        state_.failing = false;
        out = out_;
    }
    if (out) out("The settings database takes changes again: they are being kept", false);
}

void store_health::keeps_nothing(std::string_view why) {
    std::lock_guard lock(mutex_);
    // With this set, stored() returns early and failing stays true, so later failures are not
    // "first" and stay off the console.
    keeps_nothing_ = true;
    state_.failing = true;
    state_.what.clear();
    state_.reason = std::string(why);
}

store_health::state store_health::get() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::uint64_t store_health::failures() const {
    std::lock_guard lock(mutex_);
    return state_.failures;
}

void store_health::write_queued() {
    std::lock_guard lock(mutex_);
    ++queued_;
}

void store_health::write_done() {
    {
        std::lock_guard lock(mutex_);
        ++done_;
    }
    written_.notify_all();
}

std::uint64_t store_health::queued() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

bool store_health::wait_written(std::uint64_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Counts are totals since the start: a caller that saw queued() return 7 passes 7 and wakes
    // once done_ reaches 7.
    return written_.wait_for(lock, limit, [&] { return done_ >= count; });
}

// The low byte of an extended code is its primary code: 778 (0x30A) gives 10, an I/O error, so
// 500; SQLITE_FULL, 13, gives 507.
int store_health::http_status(int code) noexcept { return (code & 0xFF) == SQLITE_FULL ? 507 : 500; }

}  // namespace pelorine::player::store
