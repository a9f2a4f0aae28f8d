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

namespace pelorine::player {

/// A playlist as stored: its stable id, name and items.
class playlist_writer;

struct stored_playlist {
    std::int64_t id = 0;
    std::string name;
    std::vector<host::track_ptr> items;
};

/// The playlists and player state in the host's SQLite database, in tables of their own (created
/// when missing). Every change is one savepoint; items are written with one prepared statement
/// and read with one query for all playlists. Without a database (or after detach) nothing is
/// stored and ids are still handed out. A failed write is reported once on the console per
/// failure and leaves the playlists in memory as they are. On a database opened for reading only
/// the stored playlists are loaded and changes stay in memory, silently (the host said so once).
/// Main thread.
class playlist_store {
public:
    explicit playlist_store(sqlite3* db);
    ~playlist_store();
    playlist_store(const playlist_store&) = delete;
    playlist_store& operator=(const playlist_store&) = delete;

    /// Appends of this many items and more are written by a thread of their own, on a second
    /// connection, so that the main loop goes on; every other change waits for them first.
    static constexpr std::size_t background_items = 2048;
    /// Lets large appends be written in the background: `wakeup` (called on the writer's thread
    /// when one is stored) must wake the main loop. Without it every change is written at once.
    void set_wakeup(std::function<void()> wakeup);
    /// Whether appends are still being written (failures written so far are reported here).
    bool writing();
    /// Waits until every append is written.
    void finish_writes();

    /// Every playlist in order, with its items (information as stored with them).
    std::vector<stored_playlist> load();

    std::int64_t add_playlist(std::size_t position, std::string_view name);
    void remove_playlist(std::int64_t id, std::size_t position);
    void rename_playlist(std::int64_t id, std::string_view name);
    /// Items at positions first, first + 1, ... of a playlist whose earlier items are stored.
    void append_items(std::int64_t id, std::size_t first, std::span<const host::track_ptr> items);
    /// All items of a playlist, replacing what was stored.
    void replace_items(std::int64_t id, std::span<const host::track_ptr> items);

    std::optional<std::string> get_text(std::string_view key);
    std::optional<double> get_number(std::string_view key);
    void set_text(std::string_view key, std::string_view value);
    void set_number(std::string_view key, double value);

    /// Gives back the cache pages that both connections hold and no longer use (after a large
    /// clear: writing and deleting tens of thousands of items fills the caches).
    void release_memory();

    /// Writes what is still being written, then stops using the database (at shut-down); later
    /// changes stay in memory only.
    void detach() noexcept;
    bool attached() const noexcept { return db_ != nullptr; }

private:
    bool insert_items(std::int64_t id, std::size_t first, std::span<const host::track_ptr> items);
    void report(std::string_view what);

    sqlite3* db_;
    bool read_only_ = false;
    std::function<void()> wakeup_;
    std::unique_ptr<playlist_writer> writer_;
    /// Ids of playlists that are not in the database, far above any row id SQLite hands out, so
    /// that a playlist kept in memory after a failed write never shares an id with a stored one.
    std::int64_t next_memory_id_ = std::int64_t{1} << 40;
};

}  // namespace pelorine::player
