/*
 * Numbers events and keeps the newest in one queue; each stream passes the last id it saw and gets
 * copies, so reading takes nothing from the others.
 */
#include "player/web/event_hub.h"

namespace pelorine::player::web {

void event_hub::publish(std::string type, std::string data) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({++last_, std::move(type), std::move(data)});
        // A stream too far behind misses events: after 600, ids 89 to 600 remain, so
        // wait_after(10) starts at 89.
        if (events_.size() > kept) events_.pop_front();
    }
    changed_.notify_all();
}

bool event_hub::attach() {
    std::lock_guard lock(mutex_);
    // Call detach only after a true result; otherwise it frees another stream's place.
    if (closed_ || streams_ >= max_streams_) return false;
    ++streams_;
    return true;
}

void event_hub::detach() {
    std::lock_guard lock(mutex_);
    if (streams_ > 0) --streams_;
}

std::size_t event_hub::streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::uint64_t event_hub::last_id() const {
    std::lock_guard lock(mutex_);
    return last_;
}

std::vector<event_hub::event> event_hub::wait_after(std::uint64_t after, std::chrono::milliseconds limit,
                                                    bool& closed) {
    std::unique_lock lock(mutex_);
    // Tested before sleeping, so events already published return at once.
    changed_.wait_for(lock, limit, [&] { return closed_ || last_ > after; });
    closed = closed_;
    std::vector<event> out;
    for (const auto& e : events_)
        if (e.id > after) out.push_back(e);
    return out;
}

void event_hub::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

}  // namespace pelorine::player::web
