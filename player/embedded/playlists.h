#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/services/playlist_manager.h"
#include "host/services/track.h"
#include "player/embedded/playlist_store.h"
#include "player/runtime/change_flags.h"

namespace pelorine::player {

/// One playlist in memory. `revision` changes with every change of its items.
struct playlist {
    std::int64_t id = 0;
    std::string name;
    std::vector<host::track_ptr> items;
    std::vector<bool> selected;  // one flag per item
    std::size_t focus = host::infinite_size;
    std::uint64_t revision = 0;
};

/// How the items of a playlist moved, for whoever keeps an index into it (the player).
struct playlist_change {
    std::int64_t id = 0;
    /// Where an item at an old index is now; infinite_size when it was removed. Empty when the
    /// whole playlist was removed.
    std::function<std::size_t(std::size_t)> new_index;
};

/// The host's playlists: any number, named, in order, one of them active (none only when there
/// are none). Every change is written through to the store at once; a change the store refuses
/// is not made (the call says it failed), so that what is shown is what is stored. A change
/// queued behind the store's background writer is made at once, and undone when the writer's
/// write of it is refused. Main thread.
class playlist_model {
public:
    explicit playlist_model(playlist_store& store);
    ~playlist_model();
    playlist_model(const playlist_model&) = delete;
    playlist_model& operator=(const playlist_model&) = delete;

    /// Reads the stored playlists and the active one; a database without playlists gets one
    /// empty playlist "Default", active.
    void load();

    std::size_t count() const noexcept { return lists_.size(); }
    const playlist* at(std::size_t index) const noexcept { return index < lists_.size() ? &lists_[index] : nullptr; }
    /// The index of the playlist with a stable id, or infinite_size.
    std::size_t index_of(std::int64_t id) const noexcept;

    std::size_t active() const noexcept { return active_; }
    void set_active(std::size_t index);

    std::size_t create(std::string_view name);
    bool remove(std::size_t index);
    bool rename(std::size_t index, std::string_view name);

    /// Inserts before base (at the end when base is past it); returns the first new index, or
    /// infinite_size when nothing was inserted.
    std::size_t insert(std::size_t index, std::size_t base, const std::vector<host::track_ptr>& items, bool select);
    bool remove_items(std::size_t index, const host::bit_array& mask);
    /// Moves the items `from` (ascending, distinct) to stand together from `to` of the result; the
    /// playing item, the focus and the selection go with their items.
    bool move_items(std::size_t index, const std::vector<std::size_t>& from, std::size_t to);
    void set_selection(std::size_t index, const host::bit_array& mask);
    void set_focus(std::size_t index, std::size_t item);

    /// Called after items move or a playlist goes away.
    std::function<void(const playlist_change&)> on_change;
    /// Told what changed (change:: flags: playlists, items) after each change.
    std::function<void(unsigned flags)> on_changes;

private:
    playlist* get(std::size_t index) noexcept { return index < lists_.size() ? &lists_[index] : nullptr; }
    void store_active();
    /// Removes the items the mask names from memory (after the store has them removed).
    void drop(playlist& p, const host::bit_array& mask);
    /// Drops the items of a playlist past the first `stored`, which the database refused.
    void drop_unstored(std::int64_t id, std::size_t stored);
    /// Puts a playlist back as it is stored, after the database refused a queued change of it.
    void restore_stored(std::int64_t id);
    void raise(unsigned flags) const {
        if (on_changes) on_changes(flags);
    }

    playlist_store& store_;
    std::vector<playlist> lists_;
    std::size_t active_ = host::infinite_size;
};

}  // namespace pelorine::player
