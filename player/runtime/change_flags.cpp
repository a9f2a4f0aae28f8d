/*
 * Gathers change bits in one pending set and hands them to the observers together when the
 * deferred flush runs.
 */
#include "player/runtime/change_flags.h"

#include <vector>

namespace pelorine::player {

void change_flags::subscription::reset() {
    if (owner_) owner_->observers_.erase(id_);
    owner_ = nullptr;
}

void change_flags::raise(unsigned flags) {
    if (!flags) return;
    pending_ |= flags;
    flush_.schedule();
}

change_flags::subscription change_flags::subscribe(observer o) {
    const auto id = next_id_++;
    observers_.emplace(id, std::move(o));
    return subscription(this, id);
}

void change_flags::flush() {
    // A hold leaves pending_ untouched, so resume() finds the flags and schedules the flush again.
    if (hold_ && hold_()) return;
    // Cleared before anyone is told, so flags that an observer raises meanwhile start a new round.
    const unsigned flags = std::exchange(pending_, 0);
    if (!flags) return;
    // An observer may leave, or let another leave, while being told: each is looked up again.
    std::vector<std::uint64_t> ids;
    ids.reserve(observers_.size());
    for (const auto& [id, o] : observers_) ids.push_back(id);
    for (auto id : ids) {
        auto it = observers_.find(id);
        if (it == observers_.end()) continue;
        // A copy, because an observer that ends its own subscription erases the stored function
        // while it runs.
        auto tell = it->second;
        tell(flags);
    }
}

}  // namespace pelorine::player
