/*
 * Matches mpv's events to one load. on_event() sends a load's answer to answered(), and an entry's
 * own events to keep_early() while entry_ is unknown or to apply() once it is known. answered()
 * passes what was kept through the same apply(), so both orders of arrival give the same outcomes.
 */
#include "player/embedded/load_tracker.h"

#include <algorithm>

namespace pelorine::player {

void load_tracker::track(std::uint64_t load) {
    load_ = load;
    entry_ = -1;
    loaded_ = false;
    // Load 0 starts out done, so on_event() returns nothing until the next track().
    done_ = load == 0;
    early_.clear();
}

std::vector<load_tracker::outcome> load_tracker::on_event(const engine_event& e) {
    using kind = engine_event::kind;
    if (done_) return {};
    if (e.what == kind::load_answer) return answered(e);
    if (e.what == kind::shutdown || e.entry < 0) return {};
    if (entry_ < 0) {
        keep_early(e);
        return {};
    }
    // Events of the entry that played before, or of a load replaced before mpv answered it.
    if (e.entry != entry_) return {};
    if (e.what == kind::file_loaded) return apply(true, std::nullopt);
    if (e.what == kind::end_file) return apply(false, e);
    return {};
}

void load_tracker::keep_early(const engine_event& e) {
    auto it = std::find_if(early_.begin(), early_.end(), [&](const early_events& x) { return x.entry == e.entry; });
    if (it == early_.end()) {
        // Entries lie in order of first arrival: a ninth pushes out the oldest, however long the
        // answer takes.
        if (early_.size() == early_entries_max) early_.erase(early_.begin());
        early_.push_back({e.entry, false, std::nullopt});
        it = early_.end() - 1;
    }
    if (e.what == engine_event::kind::file_loaded) it->loaded = true;
    if (e.what == engine_event::kind::end_file) it->end = e;
}

std::vector<load_tracker::outcome> load_tracker::answered(const engine_event& answer) {
    // Skips the answer to a replaced load, and a second answer to this one.
    if (answer.load != load_ || entry_ >= 0) return {};
    if (answer.entry < 0) {
        done_ = true;
        early_.clear();
        // Built in place: GCC 12 at -O3 takes the brace-copied empty event for uninitialized.
        std::vector<outcome> out(1);
        out[0].what = outcome::kind::refused;
        out[0].error = answer.error;
        return out;
    }
    entry_ = answer.entry;
    early_events mine;
    for (const auto& x : early_)
        if (x.entry == entry_) mine = x;
    early_.clear();
    return apply(mine.loaded, mine.end);
}

std::vector<load_tracker::outcome> load_tracker::apply(bool loaded, const std::optional<engine_event>& end) {
    std::vector<outcome> out;
    // A file that loaded and ended before the answer gives both outcomes in one call, loaded
    // first.
    if (loaded && !loaded_) {
        loaded_ = true;
        out.push_back({outcome::kind::loaded, {}, {}});
    }
    if (end) {
        done_ = true;
        out.push_back({outcome::kind::ended, *end, {}});
    }
    return out;
}

}  // namespace pelorine::player
