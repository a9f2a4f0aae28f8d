#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "player/store/store_health.h"

namespace pelorine::player::web {

/// Tells whether the database refused a write while a request's change ran: made before the
/// change, asked after it, on the same thread (the main thread).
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

private:
    std::uint64_t before_;
};

}  // namespace pelorine::player::web
