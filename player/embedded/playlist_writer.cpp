/*
 * Writes playlist changes to SQLite on a background thread, so that the caller need not wait for
 * the disk. append() and run() queue jobs; work() takes them one at a time, runs each inside a
 * savepoint and tells store_health the outcome. Failed jobs leave their playlist's id in lost_
 * (appends) or unstored_ (other changes), which the caller collects with take_lost() and
 * take_unstored(). The queue, the writing_ flag and both lists are shared between the threads
 * under mutex_.
 */
#include "player/embedded/playlist_writer.h"

#include <algorithm>

#include "player/embedded/media_track.h"
#include "player/store/statement.h"
#include "player/store/store_health.h"

namespace pelorine::player {
namespace {

std::vector<std::uint8_t> stored_info_of(const host::track_ptr& t) {
    if (auto m = as_media_track(t)) return serialize_track_info(m->info());
    track_info info;
    t->get_info_locked(info.info);
    return serialize_track_info(info);
}

}  // namespace

// Items must not be null. With first = 100, three items get positions 100, 101 and 102; an empty
// span writes nothing and succeeds.
bool write_playlist_items(sqlite3* db, std::int64_t id, std::size_t first, std::span<const host::track_ptr> items) {
    store::statement insert(db,
                            "INSERT INTO media_playlist_items(playlist_id, position, location, subsong, info) "
                            "VALUES(?1, ?2, ?3, ?4, ?5)");
    if (!insert.valid()) return false;
    // An add that names one file many times gives one shared item: its stored form is made once.
    const host::track* last = nullptr;
    std::vector<std::uint8_t> info;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& loc = items[i]->get_location();
        // Only neighbouring repeats share the blob: A, A, B, A is serialized three times.
        if (items[i].get() != last) {
            info = stored_info_of(items[i]);
            last = items[i].get();
        }
        insert.bind(1, id)
            .bind(2, static_cast<std::int64_t>(first + i))
            .bind(3, loc.path)
            .bind(4, static_cast<std::int64_t>(loc.subsong))
            .bind_blob(5, info);
        if (insert.step() != SQLITE_DONE) return false;
        // SQLite refuses new bindings on a stepped statement until it is reset.
        insert.reset();
    }
    return true;
}

std::unique_ptr<playlist_writer> playlist_writer::open(sqlite3* db, std::function<void()> wakeup) {
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    if (!file || !*file) return nullptr;
    sqlite3* own = nullptr;
    if (sqlite3_open_v2(file, &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle that must be closed; closing null does
        // nothing.
        sqlite3_close_v2(own);
        return nullptr;
    }
    sqlite3_extended_result_codes(own, 1);
    // The main connection may hold the write lock for a moment (it waits for this one otherwise).
    sqlite3_busy_timeout(own, 5000);
    // A setting of each connection: its commits are synced as the main connection's are.
    store::exec(own, "PRAGMA synchronous=FULL");
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<playlist_writer>(new playlist_writer(own, std::move(wakeup)));
}

// The thread starts here, so thread_ is declared last: the mutex, queue and lists it uses are
// built before it.
playlist_writer::playlist_writer(sqlite3* db, std::function<void()> wakeup)
    : db_(db), wakeup_(std::move(wakeup)), thread_([this](std::stop_token stop) { work(stop); }) {}

// finish() can return while the thread is still in wakeup_, so the connection is closed only after
// the join.
playlist_writer::~playlist_writer() {
    finish();
    thread_.request_stop();
    thread_.join();
    sqlite3_close_v2(db_);
}

void playlist_writer::append(std::int64_t id, std::size_t first, std::vector<host::track_ptr> items) {
    // Shared, so that the items are let go on this thread's side only once, after the write.
    auto held = std::make_shared<std::vector<host::track_ptr>>(std::move(items));
    // Announced before the job is queued, or the writer could report it done first.
    store::store_health::instance().write_queued();
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({[id, first, held](sqlite3* db) { return write_playlist_items(db, id, first, *held); },
                         "Could not store playlist items", id, first});
    }
    // The writer and callers of finish() wait on the same condition, so waking just one could pick
    // the wrong one.
    changed_.notify_all();
}

void playlist_writer::run(std::function<bool(sqlite3*)> write, std::string failure, std::int64_t playlist,
                          bool after_appends) {
    store::store_health::instance().write_queued();
    {
        std::lock_guard lock(mutex_);
        // The id goes into `changes`, not `playlist`, so a failure lands in unstored_ and does not
        // block later appends.
        jobs_.push_back({std::move(write), std::move(failure), 0, 0, playlist, after_appends});
    }
    changed_.notify_all();
}

bool playlist_writer::busy() const {
    std::lock_guard lock(mutex_);
    return writing_ || !jobs_.empty();
}

void playlist_writer::finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !writing_ && jobs_.empty(); });
}

std::vector<std::pair<std::int64_t, std::size_t>> playlist_writer::take_lost() {
    std::lock_guard lock(mutex_);
    // Emptying the list also ends the refusal of appends to these playlists.
    return std::exchange(lost_, {});
}

bool playlist_writer::refused(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    return appends_refused(id);
}

// Takes no lock itself: std::mutex cannot be locked twice by one thread, and refused() and work()
// already hold it.
bool playlist_writer::appends_refused(std::int64_t id) const {
    for (const auto& l : lost_)
        if (l.first == id) return true;
    return false;
}

std::vector<std::int64_t> playlist_writer::take_unstored() {
    std::lock_guard lock(mutex_);
    // While the writer is busy the list is kept for a later call.
    if (writing_ || !jobs_.empty()) return {};
    return std::exchange(unstored_, {});
}

void playlist_writer::work(std::stop_token stop) {
    for (;;) {
        job j;
        {
            std::unique_lock lock(mutex_);
            // False only when a stop is requested and the queue is empty, so jobs still queued are
            // written before the thread ends.
            if (!changed_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
            j = std::move(jobs_.front());
            jobs_.pop_front();
            // Set under the same lock as the pop, so busy() does not report idle between the two.
            writing_ = true;
        }
        bool skipped = false;
        // If playlist 7 lost its append at 100, its append at 150 is skipped, and so is a change
        // of it with after_appends; a change without that flag still runs.
        if (j.playlist != 0 || j.after_appends) {
            std::lock_guard lock(mutex_);
            skipped = appends_refused(j.playlist != 0 ? j.playlist : j.changes);
        }
        bool ok = false;
        int code = 0;
        std::string error;
        if (!skipped) {
            store::savepoint change(db_);
            ok = change.ok() && j.write(db_);
            // SQLite's message is read before the rollback resets it.
            if (!ok) {
                code = sqlite3_extended_errcode(db_);
                error = sqlite3_errmsg(db_);
            } else if (!change.commit()) {
                ok = false;
                code = change.commit_code();
                error = change.commit_error();
            }
        }
        j.write = nullptr;  // lets go of what it holds (an add's items) here
        auto& health = store::store_health::instance();
        if (ok)
            health.stored();
        else if (!skipped)
            health.failed(j.failure, error, code);
        else
            health.failed(j.failure, "an add before it to the same playlist was not stored", SQLITE_ABORT);
        {
            std::lock_guard lock(mutex_);
            // Cleared under the lock that records the failure, so whoever sees the writer idle
            // also finds the result in the lists.
            writing_ = false;
            if (!ok && j.playlist != 0) {
                bool known = false;
                for (auto& l : lost_)
                    if (l.first == j.playlist) {
                        // The lowest start is the stored count: appends refused at 100 and then
                        // 150 leave 100.
                        l.second = std::min(l.second, j.first);
                        known = true;
                    }
                if (!known) lost_.emplace_back(j.playlist, j.first);
            }
            // Several refused changes of one playlist give a single entry, as one reload covers
            // them all.
            if (!ok && j.changes != 0 && std::find(unstored_.begin(), unstored_.end(), j.changes) == unstored_.end())
                unstored_.push_back(j.changes);
        }
        changed_.notify_all();
        if (wakeup_) wakeup_();
        // After the wakeup: whoever waits for this write finds the loop told of it first.
        health.write_done();
    }
}

}  // namespace pelorine::player
