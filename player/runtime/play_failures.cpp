/*
 * Keeps the last failure per location in a map and the order of failures in a queue, tied together
 * by serial numbers. A queue entry counts only while its serial matches the one in the map, so a
 * new failure or a play need not search the queue.
 */
#include "player/runtime/play_failures.h"

namespace pelorine::player {

void play_failures::failed(const std::string& location, std::string reason) {
    const auto serial = next_serial_++;
    reasons_[location] = kept{std::move(reason), serial};
    order_.emplace_back(serial, location);
    while (reasons_.size() > max_kept && !order_.empty()) {
        auto [oldest, where] = std::move(order_.front());
        order_.pop_front();
        auto it = reasons_.find(where);
        // If A fails as 1 and again as 3, entry 1 is popped here without dropping A, whose serial
        // is now 3.
        if (it != reasons_.end() && it->second.serial == oldest) reasons_.erase(it);
    }
    // Stale entries must not pile up behind a location that fails again and again.
    if (order_.size() > 4 * max_kept) {
        std::deque<std::pair<std::uint64_t, std::string>> live;
        for (auto& entry : order_) {
            auto it = reasons_.find(entry.second);
            if (it != reasons_.end() && it->second.serial == entry.first) live.push_back(std::move(entry));
        }
        order_ = std::move(live);
    }
}

void play_failures::played(const std::string& location) { reasons_.erase(location); }

const std::string* play_failures::reason(const std::string& location) const {
    auto it = reasons_.find(location);
    // Points into the map: good until the location plays or is dropped, and a new failure changes
    // the text in place.
    return it == reasons_.end() ? nullptr : &it->second.reason;
}

std::optional<play_failures::failure> play_failures::newest() const {
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
        auto found = reasons_.find(it->second);
        if (found != reasons_.end() && found->second.serial == it->first)
            return failure{found->first, found->second.reason};
    }
    return std::nullopt;
}

}  // namespace pelorine::player
