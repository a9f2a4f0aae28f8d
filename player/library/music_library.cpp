#include "player/library/music_library.h"

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <unordered_set>

#include "player/library/folder_walk.h"
#include "player/library/folder_watch.h"
#include "player/library/tag_reading.h"

namespace pelorine::player::library {
namespace {

using clock = std::chrono::steady_clock;

// Events are applied once the folders have been quiet this long, or at the latest after the
// longer time, so that a copy of a whole album is read once, and a steady trickle still shows.
constexpr auto quiet_time = std::chrono::milliseconds(150);
constexpr auto longest_batch_wait = std::chrono::milliseconds(1000);
// Without watches (the kernel's limit reached), folders are looked through this often.
constexpr auto rescan_period = std::chrono::seconds(60);
// Rows are stored up to this many at a time, while the next ones are read: one transaction each
// (few and large: each commit writes the pages it changed to the log again, and the text index
// merges what each one adds), and the unit of progress.
constexpr std::size_t batch_files = 16384;
constexpr auto progress_period = std::chrono::seconds(5);
// A scan that reads more files than this makes the views' indexes once at its end rather than
// row by row.
constexpr std::size_t bulk_files = 2000;

/// What changed between a walk's files and the index's stamps of the same folder: the files to
/// read (new or changed) and the paths that went. Both lists in byte order (the order that the
/// index stores fastest), merged in one pass.
struct difference {
    std::vector<found_file> to_read;
    std::vector<std::string> gone;
};
difference compare(std::vector<found_file> files, std::vector<std::pair<std::string, file_stamp>> stamps) {
    std::sort(files.begin(), files.end(), [](const found_file& a, const found_file& b) { return a.path < b.path; });
    difference d;
    std::size_t j = 0;
    for (auto& f : files) {
        while (j < stamps.size() && stamps[j].first < f.path) d.gone.push_back(std::move(stamps[j++].first));
        if (j < stamps.size() && stamps[j].first == f.path) {
            if (!(stamps[j].second == f.stamp)) d.to_read.push_back(std::move(f));
            ++j;
        } else {
            d.to_read.push_back(std::move(f));
        }
    }
    for (; j < stamps.size(); ++j) d.gone.push_back(std::move(stamps[j].first));
    return d;
}

std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string normal_root(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

}  // namespace

/// The library's thread and everything it owns: the writer connection, the watches, the queue
/// of folders to look at again. Its members are the worker's alone, except those under `mutex_`.
class music_library::worker {
public:
    worker(std::filesystem::path database, callbacks cb, unsigned threads)
        : database_(std::move(database)),
          cb_(std::move(cb)),
          threads_(threads ? threads : std::clamp(std::thread::hardware_concurrency(), 1u, 8u)),
          wake_(::eventfd(0, EFD_CLOEXEC)) {
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    ~worker() {
        thread_.request_stop();
        poke();
        thread_.join();
        if (wake_ >= 0) ::close(wake_);
    }

    void set_folders(std::vector<std::string> folders) {
        for (auto& f : folders) f = normal_root(std::move(f));
        {
            std::lock_guard lock(mutex_);
            if (have_folders_ && folders == wanted_) return;
            wanted_ = std::move(folders);
            have_folders_ = true;
            folders_changed_ = true;
        }
        poke();
    }

    library_status status() const {
        std::lock_guard lock(mutex_);
        return status_;
    }

    bool ready_database() const { return database_ready_.load(); }

private:
    void poke() {
        std::uint64_t one = 1;
        if (wake_ >= 0) [[maybe_unused]]
            auto n = ::write(wake_, &one, sizeof one);
    }

    void say(bool error, const std::string& text) {
        if (cb_.console) cb_.console(error, "Library: " + text);
    }

    void changed() {
        if (cb_.changed) cb_.changed();
    }

    template <typename F>
    void update_status(F f) {
        std::lock_guard lock(mutex_);
        f(status_);
    }

    bool is_audio(std::string_view name) const { return cb_.is_audio ? cb_.is_audio(name) : false; }

    void run(std::stop_token stop) {
        std::string note;
        db_ = library_db::open_writer(database_, note);
        if (!db_) {
            // The profile cannot take it (read-only, full): the host said why, the pages show
            // no library.
            say(false, "no index, " + database_.string() + " " + note);
            return;
        }
        if (!note.empty()) say(false, "the index " + database_.string() + " was " + note);
        // A bulk change that a killed host left unfinished.
        if (db_->text_index_stale() && !db_->rebuild_text_index())
            say(true, "could not rebuild the text index: " + db_->last_error());
        database_ready_ = true;
        update_status([&](library_status& s) { s.files = db_->track_count(); });

        std::vector<std::string> roots;
        std::set<std::string> dirty;
        clock::time_point first_dirty{}, last_event{}, next_rescan = clock::time_point::max();
        while (!stop.stop_requested()) {
            bool rescan_all = false;
            {
                std::lock_guard lock(mutex_);
                if (folders_changed_) {
                    folders_changed_ = false;
                    roots = wanted_;
                    rescan_all = true;
                }
            }
            if (rescan_all || clock::now() >= next_rescan) {
                full_scan(roots, stop);
                dirty.clear();
                next_rescan = timer_ ? clock::now() + rescan_period : clock::time_point::max();
                continue;
            }
            if (!dirty.empty()) {
                auto now = clock::now();
                if (now - last_event >= quiet_time || now - first_dirty >= longest_batch_wait) {
                    for (auto& folder : dirty) {
                        if (stop.stop_requested()) break;
                        look_again(folder, roots, stop);
                    }
                    dirty.clear();
                    finish_change();
                    continue;
                }
            }
            int timeout = -1;
            auto until = clock::time_point::max();
            if (!dirty.empty()) until = std::min(last_event + quiet_time, first_dirty + longest_batch_wait);
            until = std::min(until, next_rescan);
            if (until != clock::time_point::max())
                timeout = static_cast<int>(std::max<std::int64_t>(
                    1, std::chrono::ceil<std::chrono::milliseconds>(until - clock::now()).count()));
            pollfd fds[2] = {{wake_, POLLIN, 0}, {watch_.fd(), POLLIN, 0}};
            ::poll(fds, watch_.fd() >= 0 ? 2 : 1, timeout);
            if (fds[0].revents & POLLIN) {
                std::uint64_t n;
                [[maybe_unused]] auto r = ::read(wake_, &n, sizeof n);
            }
            if (watch_.fd() >= 0 && (fds[1].revents & POLLIN)) {
                for (auto& e : watch_.read_events()) {
                    const auto now = clock::now();
                    if (dirty.empty()) first_dirty = now;
                    last_event = now;
                    // A folder that went is looked at from its parent, which tells whether it
                    // is still there (a removed music folder empties its part of the index).
                    dirty.insert(e.gone ? parent_of(e.folder) : e.folder);
                    if (e.gone) watch_.remove_tree(e.folder);
                }
            }
        }
    }

    /// Looks through every music folder: what changed on disk since the index was written is
    /// read, what went is removed, folders no longer in the setting are dropped.
    void full_scan(const std::vector<std::string>& roots, std::stop_token stop) {
        const auto started = clock::now();
        watch_.clear();
        timer_ = false;
        said_limit_ = false;
        update_status([&](library_status& s) {
            s.state = "scanning";
            s.to_read = s.read = 0;
        });
        changed();
        if (roots.empty()) say(false, "no music folders to index");
        std::size_t read_before = reads_, removed = 0, unreadable = 0;
        db_->keep_only_under(roots);
        std::vector<found_file> to_read;
        for (auto& root : roots) {
            if (stop.stop_requested()) return;
            auto walk = walk_music_folder(
                root, [this](std::string_view n) { return is_audio(n); }, stop, threads_);
            unreadable += walk.unreadable;
            // The watches (the kernel's work) are added while this thread compares; nothing else
            // touches them meanwhile.
            auto watching = std::async(std::launch::async, [&] { return start_watches(walk.folders); });
            auto d = compare(std::move(walk.files), db_->stamps_under(root));
            watches_added(watching.get());
            removed += d.gone.size();
            db_->remove(d.gone);
            to_read.insert(to_read.end(), std::make_move_iterator(d.to_read.begin()),
                           std::make_move_iterator(d.to_read.end()));
        }
        update_status([&](library_status& s) { s.to_read = to_read.size(); });
        if (!to_read.empty()) say(false, "reading the tags of " + std::to_string(to_read.size()) + " files");
        const bool bulk = to_read.size() > bulk_files && db_->begin_bulk();
        read_and_store(to_read, stop);
        if (stop.stop_requested()) return;
        if (bulk && !db_->finish_bulk()) say(true, "could not finish the index: " + db_->last_error());
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - started).count();
        std::string line = std::to_string(db_->track_count()) + " files indexed (" +
                           std::to_string(reads_ - read_before) + " read, " + std::to_string(removed) + " removed";
        if (unreadable) line += ", " + std::to_string(unreadable) + " folders unreadable";
        say(false, line + ") in " + std::to_string(ms) + " ms");
        finish_change();
        if (bulk) db_->checkpoint();
        db_->release_memory();
        // What the scan's rows and lists took is free, but glibc keeps it (the reading threads'
        // arenas too) until told.
        ::malloc_trim(0);
    }

    /// Reads the files' tags on the reading threads and stores them as they come, so that the
    /// database's work hides behind the reads.
    void read_and_store(std::vector<found_file>& files, std::stop_token stop) {
        if (files.empty()) return;
        auto last_progress = clock::now();
        tag_reading reading(files, threads_, stop);
        std::vector<track_row> rows;
        std::size_t taken = 0;
        for (bool more = true; more;) {
            const auto before = rows.size();
            more = reading.take(rows);
            if (stop.stop_requested()) return;
            // Progress counts the reads as they come; the rows are stored in large batches.
            const auto n = rows.size() - before;
            taken += n;
            reads_ += n;
            update_status([&](library_status& s) {
                s.read += n;
                s.tag_reads = reads_;
            });
            if (files.size() > batch_files && clock::now() - last_progress >= progress_period) {
                last_progress = clock::now();
                say(false, std::to_string(taken) + " of " + std::to_string(files.size()) + " files read");
            }
            if (rows.empty() || (more && rows.size() < batch_files)) continue;
            if (!db_->put(rows) && !said_store_error_) {
                said_store_error_ = true;
                say(true, "could not store the index: " + db_->last_error());
            }
            rows.clear();
            changed();
        }
    }

    /// Looks at one folder again after events in it: its files, and folders that came or went.
    void look_again(const std::string& folder, const std::vector<std::string>& roots, std::stop_token stop) {
        const bool is_root = std::find(roots.begin(), roots.end(), folder) != roots.end();
        const bool inside = is_root || std::any_of(roots.begin(), roots.end(), [&](const std::string& r) {
                                return folder.size() > r.size() && folder.compare(0, r.size(), r) == 0 &&
                                       (r == "/" || folder[r.size()] == '/');
                            });
        if (!inside) return;
        // The folder is walked with everything below it, so that folders new inside it are found
        // and watched (a change at the top of a large music folder costs a walk of all of it, on
        // this thread).
        auto walk = walk_music_folder(
            folder, [this](std::string_view n) { return is_audio(n); }, stop, threads_);
        std::unordered_set<std::string> walked(walk.folders.begin(), walk.folders.end());
        auto d = compare(std::move(walk.files), db_->stamps_under(folder));
        auto& to_read = d.to_read;
        db_->remove(d.gone);
        add_watches(walk.folders);
        for (auto& child : watch_.children_of(folder))
            if (!walked.count(child)) watch_.remove_tree(child);
        if (!walk.root_readable) watch_.remove_tree(folder);
        update_status([&](library_status& s) {
            s.state = "scanning";
            s.to_read = to_read.size();
            s.read = 0;
        });
        read_and_store(to_read, stop);
    }

    void finish_change() {
        update_status([&](library_status& s) {
            s.state = "ready";
            s.files = db_->track_count();
            s.tag_reads = reads_;
            s.watched_folders = watch_.size();
            s.timer = timer_;
        });
        changed();
    }

    void add_watches(const std::vector<std::string>& folders) { watches_added(start_watches(folders)); }

    /// Watches the folders (any thread, while the worker leaves the watches alone); the result
    /// goes to watches_added() on the worker.
    std::optional<folder_watch::add_result> start_watches(const std::vector<std::string>& folders) {
        if (timer_ || folders.empty()) return std::nullopt;
        return watch_.add_all(folders, threads_);
    }

    void watches_added(std::optional<folder_watch::add_result> r) {
        if (!r || (*r != folder_watch::add_result::limit_reached && watch_.fd() >= 0)) return;
        timer_ = true;
        watch_.clear();
        if (!said_limit_) {
            said_limit_ = true;
            say(false, "too many folders to watch (the kernel's inotify limit); looking for changes every " +
                           std::to_string(rescan_period.count()) + " s instead");
        }
    }

    const std::filesystem::path database_;
    const callbacks cb_;
    const unsigned threads_;
    const int wake_;

    std::unique_ptr<library_db> db_;
    folder_watch watch_;
    bool timer_ = false, said_limit_ = false, said_store_error_ = false;
    std::uint64_t reads_ = 0;
    std::atomic<bool> database_ready_{false};

    mutable std::mutex mutex_;
    std::vector<std::string> wanted_;
    bool have_folders_ = false, folders_changed_ = false;
    library_status status_;

    std::jthread thread_;
};

music_library::music_library(std::filesystem::path database, callbacks cb, unsigned threads)
    : database_(database), worker_(std::make_unique<worker>(std::move(database), std::move(cb), threads)) {}

music_library::~music_library() = default;

void music_library::set_folders(std::vector<std::string> folders) { worker_->set_folders(std::move(folders)); }

library_status music_library::status() { return worker_->status(); }

bool music_library::read(const std::function<void(library_db&)>& query) {
    std::lock_guard lock(reader_mutex_);
    if (!reader_) {
        if (!worker_->ready_database()) return false;
        reader_ = library_db::open_reader(database_);
        if (!reader_) return false;
    }
    query(*reader_);
    return true;
}

namespace {

/// A query's answer from the reader, or nothing without an index.
template <typename R>
std::optional<R> answer(music_library& lib, const std::function<R(library_db&)>& query) {
    std::optional<R> out;
    lib.read([&](library_db& db) { out = query(db); });
    return out;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> music_library::totals() {
    return answer<std::pair<std::size_t, std::size_t>>(*this, [](library_db& db) {
        return std::pair{db.artists(0, 0).total, db.albums(std::nullopt, 0, 0).total};
    });
}

std::optional<page<artist_row>> music_library::artists(std::size_t offset, std::size_t count) {
    return answer<page<artist_row>>(*this, [&](library_db& db) { return db.artists(offset, count); });
}

std::optional<page<album_row>> music_library::albums(std::optional<std::string_view> artist, std::size_t offset,
                                                     std::size_t count) {
    return answer<page<album_row>>(*this, [&](library_db& db) { return db.albums(artist, offset, count); });
}

std::optional<page<track_row>> music_library::tracks(std::optional<std::string_view> album,
                                                     std::optional<std::string_view> artist,
                                                     std::optional<std::string_view> genre, std::size_t offset,
                                                     std::size_t count) {
    return answer<page<track_row>>(*this,
                                   [&](library_db& db) { return db.tracks(album, artist, genre, offset, count); });
}

std::optional<page<genre_row>> music_library::genres(std::size_t offset, std::size_t count) {
    return answer<page<genre_row>>(*this, [&](library_db& db) { return db.genres(offset, count); });
}

std::optional<page<track_row>> music_library::search(std::string_view text, std::size_t offset, std::size_t count) {
    return answer<page<track_row>>(*this, [&](library_db& db) { return db.search(text, offset, count); });
}

}  // namespace pelorine::player::library
