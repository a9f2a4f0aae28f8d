#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "player/store/store_health.h"

namespace pelorine::player::web {

/// Tells whether the database refused a write while a request's change ran: made before the
/// change, asked after it, on the same thread (the main thread). A change may also hand writes to
/// a background writer (a large add): settle() waits for those on the request's own thread.
class store_watch {
public:
    store_watch() : before_(store::store_health::instance().failures()) {}

    struct refused {
        /// 507 for a full disk, else 500.
        int status;
        std::string message;
    };
    /// The refusal to answer with, or nothing when every write of the change was stored.
    std::optional<refused> check() const {
        auto& health = store::store_health::instance();
        if (health.failures() == before_) return std::nullopt;
        auto s = health.get();
        return refused{store::store_health::http_status(s.code),
                       "the change is not kept: " + s.what + " (" + s.reason + ")"};
    }

    /// Main thread, after the change: the background writes it leaves to wait for.
    std::uint64_t queued() const { return store::store_health::instance().queued(); }
    /// Request thread, never the main thread: waits (bounded) until the writes counted by queued()
    /// are done, then answers as check() does.
    std::optional<refused> settle(std::uint64_t queued) const {
        auto& health = store::store_health::instance();
        if (!health.wait_written(queued, settle_limit))
            return refused{500, "the change is not yet stored: the database has not finished writing it"};
        return check();
    }
    static constexpr std::chrono::milliseconds settle_limit{60000};

private:
    std::uint64_t before_;
};

}  // namespace pelorine::player::web
