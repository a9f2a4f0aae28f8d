#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/services/track.h"

namespace pelorine::player::store {
class savepoint;
}  // namespace pelorine::player::store

namespace pelorine::player {

class playlist_writer;

/// A playlist as stored: its stable id, name and items.
struct stored_playlist {
    std::int64_t id = 0;
    std::string name;
    std::vector<host::track_ptr> items;
    /// Its place among the stored playlists.
    std::size_t position = 0;
};

/// The playlists and player state in the host's SQLite database, in tables of their own (created
/// when missing). Every change is one savepoint; items are written with one prepared statement
/// and read with one query for all playlists. Without a database (or after detach) nothing is
/// stored and ids are still handed out. Each change says whether it was stored: a refused write
/// goes to the process's store_health (one console line per spell of failures, with SQLite's
/// message), and the caller undoes the change in memory. On a database opened for reading only
/// the stored playlists are loaded and changes stay in memory, silently (the host said so once),
/// and count as stored. Main thread.
class playlist_store {
public:
    explicit playlist_store(sqlite3* db);
    ~playlist_store();
    playlist_store(const playlist_store&) = delete;
    playlist_store& operator=(const playlist_store&) = delete;

    /// Appends of this many items and more are written by a thread of their own, on a second
    /// connection, so that the main loop goes on. While it writes, the changes of playlists that
    /// follow (an append, a rename, a removal, the items replaced) and of the player state are
    /// queued behind it and true at once; the writes queued are counted by store_health, whose
    /// callers that answer for a change wait for them off the main thread. A new playlist and a
    /// load wait for the writer first.
    static constexpr std::size_t background_items = 2048;
    /// Lets large appends be written in the background: `wakeup` (called on the writer's thread
    /// when one is stored) must wake the main loop. Without it every change is written at once.
    void set_wakeup(std::function<void()> wakeup);
    /// Whether appends are still being written (failures written so far are reported here).
    bool writing();
    /// Waits until every append is written.
    void finish_writes();
    /// Hands refused appends to on_lost_items now, without waiting: a caller about to change a
    /// playlist in memory calls it first.
    void settle();

    /// Every playlist in order, with its items (information as stored with them).
    std::vector<stored_playlist> load();
    /// One playlist as stored; nothing when it is not stored (or there is no database).
    std::optional<stored_playlist> load_playlist(std::int64_t id);

    /// The new playlist's id, or nothing when the database refused it.
    std::optional<std::int64_t> add_playlist(std::size_t position, std::string_view name);
    /// An id for a playlist that lives in memory only.
    std::int64_t memory_id() noexcept { return next_memory_id_++; }
    /// The changes below are false when the database refused them (nothing of them is stored).
    bool remove_playlist(std::int64_t id, std::size_t position);
    bool rename_playlist(std::int64_t id, std::string_view name);
    /// Items at positions first, first + 1, ... of a playlist whose earlier items are stored. A
    /// large append is queued for the writer and true at once; when the writer's write is refused,
    /// `on_lost_items` says later how many of the playlist's items are stored.
    bool append_items(std::int64_t id, std::size_t first, std::span<const host::track_ptr> items);
    /// All items of a playlist, replacing what was stored.
    bool replace_items(std::int64_t id, std::span<const host::track_ptr> items);

    std::optional<std::string> get_text(std::string_view key);
    std::optional<double> get_number(std::string_view key);
    bool set_text(std::string_view key, std::string_view value);
    bool set_number(std::string_view key, double value);

    /// Called on the main thread (from writing(), finish_writes() or a change) when appends that
    /// the writer was given were refused: only the playlist's first `stored_items` are stored.
    std::function<void(std::int64_t id, std::size_t stored_items)> on_lost_items;
    /// Called on the main thread (as on_lost_items), once the writer has nothing left to write,
    /// for each playlist whose queued rename, removal or items the database refused: what is shown
    /// of it must be put back as stored (load_playlist).
    std::function<void(std::int64_t id)> on_unstored_change;

    /// Gives back the cache pages that both connections hold and no longer use (after a large
    /// clear: writing and deleting tens of thousands of items fills the caches).
    void release_memory();

    /// Writes what is still being written, then stops using the database (at shut-down); later
    /// changes stay in memory only.
    void detach() noexcept;
    bool attached() const noexcept { return db_ != nullptr; }

private:
    /// One value of the player state stored: `value` is kept by value, for the writer to take
    /// when large appends are being written.
    template <class value_type>
    bool set_state(std::string_view key, value_type value);

    bool insert_items(std::int64_t id, std::size_t first, std::span<const host::track_ptr> items);
    /// Commits `change` when its steps went well, and tells store_health how it went; SQLite's
    /// message is read before the rollback resets it.
    bool commit(store::savepoint& change, bool steps_ok, std::string_view what);
    /// The outcome of one statement run outside a savepoint.
    bool outcome(bool ok, std::string_view what);
    /// Hands the writer's refused appends to on_lost_items, and its refused changes of playlists
    /// to on_unstored_change.
    void take_lost();
    /// Whether a change goes behind the writer's queue instead of to the database at once.
    bool behind_writer() const;

    sqlite3* db_;
    bool read_only_ = false;
    std::function<void()> wakeup_;
    std::unique_ptr<playlist_writer> writer_;
    /// Ids of playlists that are not in the database, far above any row id SQLite hands out, so
    /// that a playlist kept in memory after a failed write never shares an id with a stored one.
    std::int64_t next_memory_id_ = std::int64_t{1} << 40;
};

}  // namespace pelorine::player
