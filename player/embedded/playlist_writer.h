#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/services/track.h"

namespace pelorine::player {

/// Writes items at positions first, first + 1, ... of a playlist with one prepared statement;
/// false at the first failure (the caller's transaction is then rolled back).
bool write_playlist_items(sqlite3* db, std::int64_t id, std::size_t first, std::span<const host::track_ptr> items);

/// The appends of large adds, written by a thread of its own over a second connection to the same
/// database file, in the order given, each in one transaction (so a killed process keeps an add
/// whole or not at all). The main loop goes on meanwhile; whoever must see an append stored waits
/// until busy() is false. Each write tells store_health how it went, from the writer's thread.
/// Owned by the playlist store; its methods are main thread only.
class playlist_writer {
public:
    /// Null when the database has no file (in memory) or a second connection cannot be opened.
    /// `wakeup` is called on the writer's thread after each append.
    static std::unique_ptr<playlist_writer> open(sqlite3* db, std::function<void()> wakeup);
    /// Writes what is queued, then ends the thread.
    ~playlist_writer();
    playlist_writer(const playlist_writer&) = delete;
    playlist_writer& operator=(const playlist_writer&) = delete;

    void append(std::int64_t id, std::size_t first, std::vector<host::track_ptr> items);
    /// Any other change, after those queued: `write` runs on the writer's connection inside a
    /// savepoint (false rolls it back), `failure` names it on the console when it fails. A change
    /// of a playlist names it in `playlist`: when it is refused, take_unstored() gives the
    /// playlist, whose memory must then be put back as stored. With `after_appends` the change
    /// also depends on the playlist's earlier appends (it writes all items) and is refused when
    /// one of them was.
    void run(std::function<bool(sqlite3*)> write, std::string failure, std::int64_t playlist = 0,
             bool after_appends = false);
    /// Appends queued or being written.
    bool busy() const;
    /// Waits until everything queued is written.
    void finish();
    /// Playlists whose appends were refused since the last call, each with the number of its
    /// items that are stored (the first refused append's start). Until this call every later
    /// append to such a playlist is refused as well, so that no item is stored past a gap.
    std::vector<std::pair<std::int64_t, std::size_t>> take_lost();
    /// Whether appends to this playlist were refused and not yet taken.
    bool refused(std::int64_t id) const;
    /// Playlists whose changes given to run() were refused, once nothing is queued or being
    /// written (so that what is stored then stays so until the caller queues more); empty while
    /// the writer is busy.
    std::vector<std::int64_t> take_unstored();

private:
    struct job {
        std::function<bool(sqlite3*)> write;
        std::string failure;
        /// The playlist and first position of an append; 0 for any other change.
        std::int64_t playlist = 0;
        std::size_t first = 0;
        /// The playlist that another change changes (0 for none), and whether it must follow
        /// that playlist's appends into refusal.
        std::int64_t changes = 0;
        bool after_appends = false;
    };
    bool appends_refused(std::int64_t id) const;  // with mutex_ held
    playlist_writer(sqlite3* db, std::function<void()> wakeup);
    void work(std::stop_token stop);

    sqlite3* db_;  // the writer's own connection, used on its thread only
    std::function<void()> wakeup_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<job> jobs_;
    bool writing_ = false;
    /// Refused playlists and how many of their items are stored, until take_lost().
    std::vector<std::pair<std::int64_t, std::size_t>> lost_;
    /// Playlists of refused changes given to run(), until take_unstored().
    std::vector<std::int64_t> unstored_;
    std::jthread thread_;
};

}  // namespace pelorine::player
