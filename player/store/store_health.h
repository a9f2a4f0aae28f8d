#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace pelorine::player::store {

/// Whether the profile's database takes changes. Every write of settings, playlists and the
/// player state tells it how it went, so that callers that answer for a change (the web's routes)
/// can tell "stored" from "refused", and the pages can show that changes are not being kept.
/// A spell of failures gives one console error line, with SQLite's own message, and the first
/// write that is stored after it one line that changes are kept again. One per process, as the
/// profile's database is. Any thread.
class store_health {
public:
    /// The process's one instance.
    static store_health& instance();

    /// Where the spell's console lines go (error: true for the failure's line); null for nowhere.
    void set_console(std::function<void(std::string_view line, bool error)> out);

    /// A write was refused: `what` names the change ("Could not store playlist items"), `reason`
    /// is SQLite's message and `code` its extended result code.
    void failed(std::string_view what, std::string_view reason, int code);
    /// A write was stored; ends a spell of failures.
    void stored();
    /// The run keeps no change at all (its database is opened for reading only, or lives in
    /// memory): the pages show it, while the changes themselves are answered as done in memory.
    /// The console said so when the database was opened; nothing more is said here.
    void keeps_nothing(std::string_view why);

    struct state {
        /// The last write was refused.
        bool failing = false;
        /// What the last refused write was (empty when the run keeps nothing), and why (kept after
        /// the spell ends).
        std::string what;
        std::string reason;
        int code = 0;
        /// Refused writes since the start, counting up: a caller compares it before and after.
        std::uint64_t failures = 0;
    };
    state get() const;
    std::uint64_t failures() const;

    /// Writes handed to a background writer: each queued one is done (stored or refused) later,
    /// in order. A caller that answers for a change waits for those it queued, off the main thread.
    void write_queued();
    void write_done();
    /// Background writes queued so far.
    std::uint64_t queued() const;
    /// Waits until the first `count` queued writes are done; false when `limit` passed first.
    bool wait_written(std::uint64_t count, std::chrono::milliseconds limit) const;

    /// The HTTP status that answers a refused write: 507 for a full disk, else 500.
    static int http_status(int code) noexcept;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable written_;
    state state_;
    std::uint64_t queued_ = 0;
    std::uint64_t done_ = 0;
    /// Set by keeps_nothing(): no stored write ends it.
    bool keeps_nothing_ = false;
    std::function<void(std::string_view, bool)> out_;
};

}  // namespace pelorine::player::store
