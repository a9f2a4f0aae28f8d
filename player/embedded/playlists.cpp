#include "player/embedded/playlists.h"

#include <malloc.h>

#include <algorithm>
#include <memory>

namespace pelorine::player {
namespace {
constexpr std::string_view active_key = "active_playlist";

// Items a change must free before the heap's free pages are handed back to the system: a cleared
// playlist of a million items is hundreds of megabytes that glibc would otherwise keep.
constexpr std::size_t trim_after_items = 10000;

void give_back_memory(playlist_store& store, std::size_t freed_items) {
    if (freed_items < trim_after_items) return;
    // The database's page cache filled while the rows went; it is let go with the items.
    store.release_memory();
    ::malloc_trim(0);
}
}  // namespace

playlist_model::playlist_model(playlist_store& store) : store_(store) {
    store_.on_lost_items = [this](std::int64_t id, std::size_t stored) { drop_unstored(id, stored); };
    store_.on_unstored_change = [this](std::int64_t id) { restore_stored(id); };
}

playlist_model::~playlist_model() {
    store_.on_lost_items = nullptr;
    store_.on_unstored_change = nullptr;
}

void playlist_model::restore_stored(std::int64_t id) {
    auto stored = store_.load_playlist(id);
    auto i = index_of(id);
    if (!stored) return;  // its removal was stored after all: there is nothing to put back
    if (i == host::infinite_size) {
        // A removal the database refused: the playlist comes back where it is stored.
        playlist p;
        p.id = id;
        p.name = std::move(stored->name);
        p.items = std::move(stored->items);
        p.selected.assign(p.items.size(), false);
        i = std::min(stored->position, lists_.size());
        lists_.insert(lists_.begin() + static_cast<std::ptrdiff_t>(i), std::move(p));
        if (active_ == host::infinite_size)
            active_ = i;
        else if (active_ >= i)
            ++active_;
        raise(change::playlists | change::items);
        return;
    }
    auto& p = lists_[i];
    unsigned changed = 0;
    if (p.name != stored->name) {
        p.name = std::move(stored->name);
        changed |= change::playlists;
    }
    auto same = [](const host::track_ptr& a, const host::track_ptr& b) {
        return a->get_location().path == b->get_location().path &&
               a->get_location().subsong == b->get_location().subsong;
    };
    if (!std::equal(p.items.begin(), p.items.end(), stored->items.begin(), stored->items.end(), same)) {
        // Items the database refused to take or to let go: the playlist shows what is stored.
        const std::size_t n = stored->items.size();
        p.items = std::move(stored->items);
        p.selected.assign(n, false);
        if (p.focus != host::infinite_size && p.focus >= n) p.focus = n == 0 ? host::infinite_size : n - 1;
        ++p.revision;
        changed |= change::items;
        if (on_change) on_change({id, [n](std::size_t k) { return k < n ? k : host::infinite_size; }});
    }
    if (changed) raise(changed);
}

void playlist_model::drop_unstored(std::int64_t id, std::size_t stored) {
    auto i = index_of(id);
    auto p = get(i);
    if (!p || p->items.size() <= stored) return;
    std::vector<bool> mask(p->items.size(), false);
    std::fill(mask.begin() + static_cast<std::ptrdiff_t>(stored), mask.end(), true);
    // What the database refused is not shown as kept: the playlist is what is stored.
    drop(*p, host::bit_array_table(std::move(mask)));
}

void playlist_model::load() {
    lists_.clear();
    for (auto& stored : store_.load()) {
        playlist p;
        p.id = stored.id;
        p.name = std::move(stored.name);
        p.items = std::move(stored.items);
        p.selected.assign(p.items.size(), false);
        lists_.push_back(std::move(p));
    }
    bool fresh = lists_.empty();
    if (fresh) {
        lists_.push_back({});
        lists_.back().id = store_.add_playlist(0, "Default").value_or(store_.memory_id());
        lists_.back().name = "Default";
    }
    active_ = 0;
    if (auto id = store_.get_number(active_key); id && !fresh)
        if (auto i = index_of(static_cast<std::int64_t>(*id)); i != host::infinite_size) active_ = i;
    store_active();
}

std::size_t playlist_model::index_of(std::int64_t id) const noexcept {
    for (std::size_t i = 0; i < lists_.size(); ++i)
        if (lists_[i].id == id) return i;
    return host::infinite_size;
}

void playlist_model::store_active() {
    if (active_ < lists_.size()) store_.set_number(active_key, static_cast<double>(lists_[active_].id));
}

void playlist_model::set_active(std::size_t index) {
    if (index >= lists_.size() || index == active_) return;
    active_ = index;
    store_active();
    raise(change::playlists);
}

std::size_t playlist_model::create(std::string_view name) {
    auto id = store_.add_playlist(lists_.size(), name);
    if (!id) return host::infinite_size;
    playlist p;
    p.name = std::string(name);
    p.id = *id;
    lists_.push_back(std::move(p));
    if (active_ == host::infinite_size) {
        active_ = lists_.size() - 1;
        store_active();
    }
    raise(change::playlists);
    return lists_.size() - 1;
}

bool playlist_model::remove(std::size_t index) {
    if (index >= lists_.size()) return false;
    auto id = lists_[index].id;
    if (!store_.remove_playlist(id, index)) return false;
    std::size_t freed = lists_[index].items.size();
    lists_.erase(lists_.begin() + static_cast<std::ptrdiff_t>(index));
    // The active playlist keeps its place; removing it makes its neighbour active.
    if (lists_.empty())
        active_ = host::infinite_size;
    else if (active_ != host::infinite_size && (active_ > index || active_ >= lists_.size()))
        active_ = active_ > index ? active_ - 1 : lists_.size() - 1;
    store_active();
    raise(change::playlists | change::items);
    if (on_change) on_change({id, {}});
    give_back_memory(store_, freed);
    return true;
}

bool playlist_model::rename(std::size_t index, std::string_view name) {
    auto p = get(index);
    if (!p) return false;
    if (!store_.rename_playlist(p->id, name)) return false;
    p->name = std::string(name);
    raise(change::playlists);
    return true;
}

std::size_t playlist_model::insert(std::size_t index, std::size_t base, const std::vector<host::track_ptr>& items,
                                   bool select) {
    auto p = get(index);
    if (!p || items.empty()) return host::infinite_size;
    // Refused appends of the writer are dropped before this change is made in memory.
    store_.settle();
    std::vector<host::track_ptr> kept;
    kept.reserve(items.size());
    for (const auto& t : items)
        if (t) kept.push_back(t);
    if (kept.empty()) return host::infinite_size;

    std::size_t old_size = p->items.size();
    base = std::min(base, old_size);
    auto at = static_cast<std::ptrdiff_t>(base);
    p->items.insert(p->items.begin() + at, kept.begin(), kept.end());
    p->selected.insert(p->selected.begin() + at, kept.size(), select);
    if (p->focus != host::infinite_size && p->focus >= base) p->focus += kept.size();
    ++p->revision;

    const bool stored =
        base == old_size ? store_.append_items(p->id, base, kept) : store_.replace_items(p->id, p->items);
    if (!stored) {
        // Refused by the database: the playlist stays as it is stored.
        p->items.erase(p->items.begin() + at, p->items.begin() + at + static_cast<std::ptrdiff_t>(kept.size()));
        p->selected.erase(p->selected.begin() + at,
                          p->selected.begin() + at + static_cast<std::ptrdiff_t>(kept.size()));
        if (p->focus != host::infinite_size && p->focus >= base + kept.size()) p->focus -= kept.size();
        ++p->revision;
        return host::infinite_size;
    }
    raise(change::items);
    if (on_change && base < old_size) {
        std::size_t n = kept.size();
        on_change({p->id, [base, n](std::size_t i) { return i >= base ? i + n : i; }});
    }
    return base;
}

bool playlist_model::remove_items(std::size_t index, const host::bit_array& mask) {
    // Refused appends of the writer are dropped before the removal is made from what is shown.
    store_.settle();
    auto p = get(index);
    if (!p) return false;
    std::size_t n = p->items.size();
    bool any = false;
    for (std::size_t i = 0; i < n && !any; ++i) any = mask.get(i);
    if (!any) return true;
    std::vector<host::track_ptr> items;
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (!mask.get(i)) items.push_back(p->items[i]);
    // Stored first: a removal the database refuses leaves the playlist as it is.
    if (!store_.replace_items(p->id, items)) return false;
    items = {};
    drop(*p, mask);
    return true;
}

void playlist_model::drop(playlist& pl, const host::bit_array& mask) {
    auto* p = &pl;
    std::size_t n = p->items.size();
    // new_index[i]: where item i goes; kept items close up in order.
    auto moved = std::make_shared<std::vector<std::size_t>>(n, host::infinite_size);
    std::vector<host::track_ptr> items;
    std::vector<bool> selected;
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (mask.get(i)) continue;
        (*moved)[i] = items.size();
        items.push_back(std::move(p->items[i]));
        selected.push_back(p->selected[i]);
    }
    if (p->focus != host::infinite_size && p->focus < n) {
        // The focus stays at its place: on the item that took the removed one's position.
        std::size_t before = 0;
        for (std::size_t i = 0; i < p->focus; ++i)
            if ((*moved)[i] != host::infinite_size) ++before;
        p->focus = items.empty() ? host::infinite_size : std::min(before, items.size() - 1);
    }
    std::size_t freed = n - items.size();
    p->items = std::move(items);
    p->selected = std::move(selected);
    ++p->revision;
    raise(change::items);
    if (on_change)
        on_change({p->id, [moved](std::size_t i) { return i < moved->size() ? (*moved)[i] : host::infinite_size; }});
    give_back_memory(store_, freed);
}

bool playlist_model::move_items(std::size_t index, const std::vector<std::size_t>& from, std::size_t to) {
    auto p = get(index);
    if (!p) return false;
    const std::size_t n = p->items.size();
    if (from.empty() || from.size() > n || to > n - from.size()) return false;
    for (std::size_t k = 0; k < from.size(); ++k)
        if (from[k] >= n || (k > 0 && from[k] <= from[k - 1])) return false;
    // order[j]: the old index of the item that ends at j; the rest keep their order around the block.
    std::vector<std::size_t> order;
    order.reserve(n);
    std::vector<bool> moving(n, false);
    for (auto i : from) moving[i] = true;
    for (std::size_t i = 0; i < n; ++i)
        if (!moving[i]) order.push_back(i);
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), from.begin(), from.end());
    auto moved = std::make_shared<std::vector<std::size_t>>(n);
    bool same = true;
    for (std::size_t j = 0; j < n; ++j) {
        (*moved)[order[j]] = j;
        same = same && order[j] == j;
    }
    if (same) return true;
    std::vector<host::track_ptr> items(n);
    std::vector<bool> selected(n);
    for (std::size_t j = 0; j < n; ++j) {
        items[j] = std::move(p->items[order[j]]);
        selected[j] = p->selected[order[j]];
    }
    if (p->focus < n) p->focus = (*moved)[p->focus];
    p->items = std::move(items);
    p->selected = std::move(selected);
    ++p->revision;
    store_.replace_items(p->id, p->items);
    raise(change::items);
    if (on_change)
        on_change({p->id, [moved](std::size_t i) { return i < moved->size() ? (*moved)[i] : host::infinite_size; }});
    return true;
}

void playlist_model::set_selection(std::size_t index, const host::bit_array& mask) {
    auto p = get(index);
    if (!p) return;
    for (std::size_t i = 0; i < p->selected.size(); ++i) p->selected[i] = mask.get(i);
}

void playlist_model::set_focus(std::size_t index, std::size_t item) {
    auto p = get(index);
    if (!p) return;
    p->focus = item < p->items.size() ? item : host::infinite_size;
}

}  // namespace pelorine::player
