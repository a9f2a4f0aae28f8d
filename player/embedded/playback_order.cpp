/*
 * Works out which playlist index plays after or before the current one. pick() checks its input
 * and passes it on: Default and the repeat orders need only the current index, while random and
 * the shuffles walk history_, in which cursor_ marks the playing item. pick_from_history()
 * compares that mark with what really plays, starts again if they differ, and lengthens the
 * history through random_item() or append_round() when a step runs past its end. A changed order,
 * playlist key or count drops the history, so that its entries stay below the count.
 */
#include "player/embedded/playback_order.h"

#include <algorithm>
#include <unordered_map>

namespace pelorine::player {

// The match is exact, and the position of the name is the enum value: "Random" stands at 3 and
// gives random, "random" gives nothing.
std::optional<playback_order> playback_order_by_name(std::string_view name) {
    for (std::size_t i = 0; i < playback_order_names.size(); ++i)
        if (name == playback_order_names[i]) return static_cast<playback_order>(i);
    return std::nullopt;
}

order_sequencer::order_sequencer(std::uint64_t seed) : random_(seed) {}

void order_sequencer::set_order(playback_order order) {
    // Setting the same order again keeps the history, so previous still works afterwards.
    if (order != order_) reset();
    order_ = order;
}

void order_sequencer::reset() {
    history_.clear();
    cursor_ = 0;
    history_key_ = 0;
    // pick() never goes on with a count of 0, so this makes the next history pick take its key and
    // count afresh.
    history_count_ = 0;
}

std::size_t order_sequencer::random_item(std::size_t count, std::optional<std::size_t> avoid) {
    if (count <= 1) return 0;
    if (avoid && *avoid < count) {
        // Draws from one item fewer and steps over the avoided one, which keeps the others equally
        // likely. With count 5 and avoid 2, the draws 0, 1, 2, 3 give 0, 1, 3, 4.
        std::size_t r = std::uniform_int_distribution<std::size_t>(0, count - 2)(random_);
        return r >= *avoid ? r + 1 : r;
    }
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
}

std::optional<std::size_t> order_sequencer::pick(order_step step, std::size_t count, std::optional<std::size_t> current,
                                                 std::uint64_t playlist_key, const group_key_fn& group_of) {
    if (count == 0) return std::nullopt;
    // A stale index counts as no current item; below here it can be used as a subscript.
    if (current && *current >= count) current.reset();
    switch (order_) {
        case playback_order::default_:
            return pick_sequential(step, count, current);
        case playback_order::repeat_track:
            if (step == order_step::end_of_track) return current ? *current : 0;
            [[fallthrough]];
        case playback_order::repeat_playlist:
            // Wraps at both ends: of 5 items, previous from 0 gives 4 and next from 4 gives 0.
            if (step == order_step::previous) return !current || *current == 0 ? count - 1 : *current - 1;
            return current ? (*current + 1) % count : 0;
        case playback_order::random:
        case playback_order::shuffle_tracks:
        case playback_order::shuffle_albums:
        case playback_order::shuffle_folders:
            return pick_from_history(step, count, current, playlist_key, group_of);
    }
    return std::nullopt;
}

std::optional<std::size_t> order_sequencer::pick_sequential(order_step step, std::size_t count,
                                                            std::optional<std::size_t> current) {
    if (step == order_step::previous) {
        if (!current || *current == 0) return std::nullopt;
        return *current - 1;
    }
    if (!current) return 0;
    if (*current + 1 < count) return *current + 1;
    return std::nullopt;
}

std::optional<std::size_t> order_sequencer::pick_from_history(order_step step, std::size_t count,
                                                              std::optional<std::size_t> current,
                                                              std::uint64_t playlist_key,
                                                              const group_key_fn& group_of) {
    if (playlist_key != history_key_ || count != history_count_) {
        history_.clear();
        cursor_ = 0;
        history_key_ = playlist_key;
        history_count_ = count;
    }
    // cursor_ is a valid subscript whenever the history is not empty.
    bool in_step = !history_.empty() && current && history_[cursor_] == *current;
    if (!in_step) {
        // Playback jumped (or the playlist changed): history starts again from the playing item.
        history_.clear();
        cursor_ = 0;
        if (current) {
            if (order_ == playback_order::random)
                history_.push_back(*current);
            else
                append_round(count, current, group_of);
        }
    }

    if (step == order_step::previous) {
        if (cursor_ > 0) return history_[--cursor_];
        return current;  // at the start of the history: the playing item again
    }
    bool fresh = history_.empty();
    // With nothing playing the history is still empty here, and the first entry of the new round
    // is itself the answer; otherwise the cursor moves on by one.
    if (fresh || cursor_ + 1 >= history_.size()) {
        if (order_ == playback_order::random)
            history_.push_back(random_item(count, current));
        else
            append_round(count, std::nullopt, group_of);
        if (fresh) return history_[cursor_ = 0];
    }
    return history_[++cursor_];
}

void order_sequencer::append_round(std::size_t count, std::optional<std::size_t> first, const group_key_fn& group_of) {
    // Keep about one round behind the cursor; older history is not reachable in practice.
    if (cursor_ > 2 * count) {
        // With count 10 and cursor 25, 15 entries go and the cursor becomes 10, still on the same
        // item.
        auto drop = cursor_ - count;
        history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
        cursor_ -= drop;
    }
    std::optional<std::size_t> last;
    if (!history_.empty()) last = history_.back();

    if (order_ == playback_order::shuffle_tracks || !group_of) {
        std::vector<std::size_t> round;
        round.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            if (i != first) round.push_back(i);
        std::shuffle(round.begin(), round.end(), random_);
        // A new round does not begin with the item that just ended the last one.
        if (last && round.size() > 1 && round.front() == *last)
            std::swap(round.front(), round[1 + random_item(round.size() - 1, std::nullopt)]);
        if (first) history_.push_back(*first);
        history_.insert(history_.end(), round.begin(), round.end());
        return;
    }

    // Groups in order of first appearance, each holding its items in playlist order.
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> group_of_item(count);
    std::unordered_map<std::string, std::size_t> index_of_key;
    for (std::size_t i = 0; i < count; ++i) {
        // A new key gets the index that the group added just below will have, so the map and
        // groups agree.
        auto [it, fresh] = index_of_key.try_emplace(group_of(i), groups.size());
        if (fresh) groups.emplace_back();
        groups[it->second].push_back(i);
        group_of_item[i] = it->second;
    }
    std::vector<std::size_t> order;
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (!first || g != group_of_item[*first]) order.push_back(g);
    std::shuffle(order.begin(), order.end(), random_);
    // If the group holds 3, 4, 5 and the chosen item is 4, then 4 and 5 go in, and 3 waits for the
    // next round.
    if (first) {
        // The chosen item's group plays on from it, then the other groups.
        for (auto i : groups[group_of_item[*first]])
            if (i >= *first) history_.push_back(i);
    } else if (last && order.size() > 1 && order.front() == group_of_item[*last]) {
        std::swap(order.front(), order[1 + random_item(order.size() - 1, std::nullopt)]);
    }
    for (auto g : order) history_.insert(history_.end(), groups[g].begin(), groups[g].end());
}

}  // namespace pelorine::player
