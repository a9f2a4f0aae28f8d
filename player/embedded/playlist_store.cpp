/*
 * Keeps the playlists, their items and the player state in SQLite. A change runs at once on the
 * store's own connection and reports its outcome to store_health, or, while the background writer
 * is busy, is queued behind it so that changes land in the order asked. A queued change returns
 * true immediately; its refusal surfaces later, when take_lost runs on the main thread and calls
 * the callbacks. Loading and adding a playlist instead wait for the queue to empty. With no
 * database, or one opened for reading only, changes to playlists count as stored without being
 * written.
 */
#include "player/embedded/playlist_store.h"

#include <memory>

#include "host/core.h"
#include "player/embedded/media_track.h"
#include "player/embedded/playlist_writer.h"
#include "player/embedded/resolver.h"
#include "player/store/statement.h"
#include "player/store/store_health.h"

namespace pelorine::player {
namespace {

// The items' primary key is also their storage order (WITHOUT ROWID), so reading a playlist by
// position needs no sort. No foreign key ties items to playlists, so a removal must delete both.
// The state's value column has no declared type and keeps text as text and numbers as numbers,
// which get_text and get_number rely on.
constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS media_playlists(
  id INTEGER PRIMARY KEY,
  position INTEGER NOT NULL,
  name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS media_playlist_items(
  playlist_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  location TEXT NOT NULL,
  subsong INTEGER NOT NULL,
  info BLOB,
  PRIMARY KEY(playlist_id, position)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS media_state(
  key TEXT PRIMARY KEY,
  value);
)sql";

// A location that has no native path still gives an item, with an empty path, so the playlist
// keeps its length and order.
host::track_ptr track_from_row(std::string_view location, std::span<const std::uint8_t> blob) {
    track_info info;
    deserialize_track_info(blob, info);  // damaged information gives an item without tags
    auto native = native_path_of_location(location).value_or(std::string{});
    return make_track(std::string(location), std::move(native), std::move(info));
}

}  // namespace

playlist_store::playlist_store(sqlite3* db) : db_(db) {
    // Opened for reading only: the stored playlists are loaded, changes stay in memory.
    if (db_ && sqlite3_db_readonly(db_, "main") == 1) {
        // Returns before the schema runs: no table is created in such a database, and db_ stays
        // set so that load() can read it.
        read_only_ = true;
        return;
    }
    // After a failed schema the store behaves as if it had no database. The message has to be read
    // before db_ is cleared.
    if (db_ && !store::exec(db_, schema)) {
        host::console::error(std::string("Could not prepare the playlist tables: ") + sqlite3_errmsg(db_));
        db_ = nullptr;
    }
}

// The savepoint is still open in the caller while this runs, so when a step failed the
// connection's error is still that of the step.
bool playlist_store::commit(store::savepoint& change, bool steps_ok, std::string_view what) {
    if (steps_ok && change.commit()) return outcome(true, what);
    // A commit that was tried and failed is reported with the code and message the savepoint kept,
    // not with the connection's current ones.
    if (change.commit_code() != 0) {
        store::store_health::instance().failed(what, change.commit_error(), change.commit_code());
        return false;
    }
    return outcome(false, what);
}

// Reads the connection's latest error, so nothing else may run on db_ between the failing
// statement and this call.
bool playlist_store::outcome(bool ok, std::string_view what) {
    auto& health = store::store_health::instance();
    if (ok)
        health.stored();
    else
        health.failed(what, sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
    return ok;
}

std::vector<stored_playlist> playlist_store::load() {
    finish_writes();  // in the order asked
    std::vector<stored_playlist> out;
    if (!db_) return out;
    store::statement lists(db_, "SELECT id, name FROM media_playlists ORDER BY position, id");
    // The size before the push becomes the position, so positions are dense even when the stored
    // ones have gaps: 0, 2, 5 load as 0, 1, 2.
    while (lists.step() == SQLITE_ROW)
        out.push_back({lists.column_int(0), std::string(lists.column_text(1)), {}, out.size()});

    // One query for every item of every playlist.
    store::statement items(
        db_, "SELECT playlist_id, location, info FROM media_playlist_items ORDER BY playlist_id, position");
    // Items arrive grouped by playlist id, so the search runs once per playlist: for ids 7, 7, 7,
    // 9 it runs twice. Items whose playlist has no row find no target and are left out. The
    // pointer stays valid because nothing is added to `out` in this loop.
    stored_playlist* target = nullptr;
    while (items.step() == SQLITE_ROW) {
        auto id = items.column_int(0);
        if (!target || target->id != id) {
            target = nullptr;
            for (auto& p : out)
                if (p.id == id) target = &p;
        }
        if (target) target->items.push_back(track_from_row(items.column_text(1), items.column_blob(2)));
    }
    return out;
}

// The position is the number of playlists sorted before this one, ties broken by id, which matches
// the order of load(). With ids 5, 3, 8 at positions 0, 2, 2, playlist 8 gets 2. Unlike load(),
// this does not wait for queued writes.
std::optional<stored_playlist> playlist_store::load_playlist(std::int64_t id) {
    if (!db_) return std::nullopt;
    store::statement list(db_,
                          "SELECT name, (SELECT COUNT(*) FROM media_playlists o WHERE o.position < p.position OR "
                          "(o.position = p.position AND o.id < p.id)) FROM media_playlists p WHERE id = ?1");
    list.bind(1, id);
    if (list.step() != SQLITE_ROW) return std::nullopt;
    stored_playlist out{id, std::string(list.column_text(0)), {}, static_cast<std::size_t>(list.column_int(1))};
    store::statement items(db_,
                           "SELECT location, info FROM media_playlist_items WHERE playlist_id = ?1 ORDER BY position");
    items.bind(1, id);
    while (items.step() == SQLITE_ROW) out.items.push_back(track_from_row(items.column_text(0), items.column_blob(1)));
    return out;
}

// Makes room first: adding at 1 among positions 0, 1, 2 moves the last two to 2 and 3.
std::optional<std::int64_t> playlist_store::add_playlist(std::size_t position, std::string_view name) {
    finish_writes();  // in the order asked
    if (!db_ || read_only_) return memory_id();
    store::savepoint change(db_);
    store::statement shift(db_, "UPDATE media_playlists SET position = position + 1 WHERE position >= ?1");
    shift.bind(1, static_cast<std::int64_t>(position));
    store::statement insert(db_, "INSERT INTO media_playlists(position, name) VALUES(?1, ?2)");
    insert.bind(1, static_cast<std::int64_t>(position)).bind(2, name);
    // The shift must come before the insert, or the new row would be moved along with the others.
    bool steps = change.ok() && shift.step() == SQLITE_DONE && insert.step() == SQLITE_DONE;
    // Only meaningful when the insert went through; after a failure it may be the id of an earlier
    // row, so it is returned only once the commit succeeded.
    auto id = sqlite3_last_insert_rowid(db_);
    if (commit(change, steps, "Could not store a new playlist")) return id;
    return std::nullopt;
}

namespace {

// Closes the gap the playlist leaves: removing position 1 of 0, 1, 2, 3 leaves 0, 1, 2. It stops
// at the first failing step, so the steps need a surrounding savepoint to be undone together. The
// connection is a parameter because the writer runs this on its own.
bool write_removal(sqlite3* db, std::int64_t id, std::size_t position) {
    store::statement items(db, "DELETE FROM media_playlist_items WHERE playlist_id = ?1");
    items.bind(1, id);
    store::statement list(db, "DELETE FROM media_playlists WHERE id = ?1");
    list.bind(1, id);
    store::statement shift(db, "UPDATE media_playlists SET position = position - 1 WHERE position > ?1");
    shift.bind(1, static_cast<std::int64_t>(position));
    return items.step() == SQLITE_DONE && list.step() == SQLITE_DONE && shift.step() == SQLITE_DONE;
}

// An id that matches no row still counts as success, since the update then simply changes nothing.
bool write_name(sqlite3* db, std::int64_t id, std::string_view name) {
    store::statement s(db, "UPDATE media_playlists SET name = ?2 WHERE id = ?1");
    s.bind(1, id).bind(2, name);
    return s.step() == SQLITE_DONE;
}

// The old rows go first: they hold the same keys as the new ones, and a shorter list would
// otherwise keep the old tail.
bool write_all_items(sqlite3* db, std::int64_t id, std::span<const host::track_ptr> items) {
    store::statement clear(db, "DELETE FROM media_playlist_items WHERE playlist_id = ?1");
    clear.bind(1, id);
    return clear.step() == SQLITE_DONE && write_playlist_items(db, id, 0, items);
}

constexpr const char* removal_failure = "Could not remove a stored playlist";
constexpr const char* rename_failure = "Could not rename a stored playlist";
constexpr const char* items_failure = "Could not store playlist items";

}  // namespace

bool playlist_store::behind_writer() const { return writer_ && writer_->busy(); }

bool playlist_store::remove_playlist(std::int64_t id, std::size_t position) {
    if (!db_ || read_only_) return true;
    if (behind_writer()) {
        // Passing the id lets a later refusal be traced to this playlist and reach
        // on_unstored_change.
        writer_->run([id, position](sqlite3* db) { return write_removal(db, id, position); }, removal_failure, id);
        return true;
    }
    store::savepoint change(db_);
    bool steps = change.ok() && write_removal(db_, id, position);
    return commit(change, steps, removal_failure);
}

bool playlist_store::rename_playlist(std::int64_t id, std::string_view name) {
    if (!db_ || read_only_) return true;
    if (behind_writer()) {
        // The name is copied because the caller's view may be gone by the time the writer gets to
        // it.
        writer_->run([id, n = std::string(name)](sqlite3* db) { return write_name(db, id, n); }, rename_failure, id);
        return true;
    }
    // A single statement is atomic by itself, so no savepoint is opened.
    return outcome(write_name(db_, id, name), rename_failure);
}

bool playlist_store::insert_items(std::int64_t id, std::size_t first, std::span<const host::track_ptr> items) {
    return write_playlist_items(db_, id, first, items);
}

// Waiting for the queue can still call on_lost_items and on_unstored_change, so whatever they use
// must outlive the store.
playlist_store::~playlist_store() { detach(); }

void playlist_store::set_wakeup(std::function<void()> wakeup) { wakeup_ = std::move(wakeup); }

bool playlist_store::writing() {
    if (!writer_) return false;
    take_lost();
    return writer_->busy();
}

void playlist_store::finish_writes() {
    if (!writer_) return;
    writer_->finish();
    take_lost();
}

void playlist_store::settle() {
    if (writer_) take_lost();
}

// Requires writer_; the callers check it.
void playlist_store::take_lost() {
    for (const auto& [id, stored] : writer_->take_lost())
        if (on_lost_items) on_lost_items(id, stored);
    for (auto id : writer_->take_unstored())
        if (on_unstored_change) on_unstored_change(id);
}

void playlist_store::release_memory() {
    if (db_) sqlite3_db_release_memory(db_);
    // The writer's connection is its thread's: the release goes there, after what is queued.
    if (writer_)
        writer_->run(
            [](sqlite3* db) {
                sqlite3_db_release_memory(db);
                return true;
            },
            "Could not give back the store's memory");
}

// The writer must be finished before it is let go. The connection is forgotten, not closed. A
// second call, such as the destructor's after a shut-down, finds nothing left to do.
void playlist_store::detach() noexcept {
    finish_writes();
    writer_.reset();
    db_ = nullptr;
}

bool playlist_store::append_items(std::int64_t id, std::size_t first, std::span<const host::track_ptr> items) {
    if (!db_ || read_only_ || items.empty()) return true;
    // A large add is written beside the main loop; a small one after those before it, and after a
    // refused one of the same playlist (which it then follows into refusal: its place is not stored).
    if (items.size() >= background_items || (writer_ && (writer_->busy() || writer_->refused(id)))) {
        // The writer is opened on first need and then kept. Without a wakeup, or when opening
        // fails, the items are written below, on the main thread, whatever their number.
        if (!writer_ && wakeup_) writer_ = playlist_writer::open(db_, wakeup_);
        if (writer_) {
            // Copies the track pointers, since the span is the caller's and the write happens
            // later.
            writer_->append(id, first, std::vector<host::track_ptr>(items.begin(), items.end()));
            return true;
        }
    }
    store::savepoint change(db_);
    // One savepoint covers all the items, so a refusal part way stores none of them.
    return commit(change, change.ok() && insert_items(id, first, items), "Could not store playlist items");
}

bool playlist_store::replace_items(std::int64_t id, std::span<const host::track_ptr> items) {
    if (!db_ || read_only_) return true;
    if (behind_writer()) {
        // Shared, so that the items are let go on the writer's side only once, after the write.
        auto held = std::make_shared<std::vector<host::track_ptr>>(items.begin(), items.end());
        writer_->run([id, held](sqlite3* db) { return write_all_items(db, id, *held); }, items_failure, id, true);
        return true;
    }
    store::savepoint change(db_);
    return commit(change, change.ok() && write_all_items(db_, id, items), items_failure);
}

// A number stored under the key counts as absent; it is not converted to text.
std::optional<std::string> playlist_store::get_text(std::string_view key) {
    store::statement s(db_, "SELECT value FROM media_state WHERE key = ?1");
    if (!s.valid()) return std::nullopt;
    s.bind(1, key);
    if (s.step() != SQLITE_ROW || s.column_type(0) != SQLITE_TEXT) return std::nullopt;
    return std::string(s.column_text(0));
}

// Integers are accepted as well as floats, but text is not, even when it spells a number. Nothing
// is returned for a missing key, so it can be told from a stored 0.
std::optional<double> playlist_store::get_number(std::string_view key) {
    store::statement s(db_, "SELECT value FROM media_state WHERE key = ?1");
    if (!s.valid()) return std::nullopt;
    s.bind(1, key);
    if (s.step() != SQLITE_ROW) return std::nullopt;
    auto type = s.column_type(0);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
    return s.column_double(0);
}

template <class value_type>
bool playlist_store::set_state(std::string_view key, value_type value) {
    // While large appends are written, after them, without waiting.
    if (writer_ && writer_->busy()) {
        // The job owns copies of key and value. No playlist id goes with it, as the state belongs
        // to no playlist.
        writer_->run(
            [k = std::string(key), value = std::move(value)](sqlite3* db) {
                store::statement s(db, "INSERT OR REPLACE INTO media_state(key, value) VALUES(?1, ?2)");
                s.bind(1, k).bind(2, value);
                return s.step() == SQLITE_DONE;
            },
            "Could not store the player state");
        return true;
    }
    if (!db_ || read_only_) return true;
    store::statement s(db_, "INSERT OR REPLACE INTO media_state(key, value) VALUES(?1, ?2)");
    s.bind(1, key).bind(2, value);
    return outcome(s.step() == SQLITE_DONE, "Could not store the player state");
}

bool playlist_store::set_text(std::string_view key, std::string_view value) {
    // Turned into a string here so that a queued write does not depend on the caller's text.
    return set_state(key, std::string(value));
}

bool playlist_store::set_number(std::string_view key, double value) { return set_state(key, value); }

}  // namespace pelorine::player
