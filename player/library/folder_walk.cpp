#include "player/library/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace pelorine::player::library {
namespace {

std::int64_t mtime_ns_of(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

/// A directory stream; closed on destruction.
class dir_stream {
public:
    explicit dir_stream(const std::string& path) : dir_(::opendir(path.c_str())) {}
    ~dir_stream() {
        if (dir_) ::closedir(dir_);
    }
    dir_stream(const dir_stream&) = delete;
    dir_stream& operator=(const dir_stream&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

/// What one folder holds: its audio files and the folders in it, by device and inode.
struct folder_listing {
    bool readable = false;
    std::vector<found_file> files;
    std::vector<std::pair<std::string, std::pair<dev_t, ino_t>>> folders;
};

folder_listing list_folder(const std::string& folder, const std::function<bool(std::string_view)>& is_audio) {
    folder_listing out;
    dir_stream dir(folder);
    if (!dir.get()) return out;
    out.readable = true;
    const int fd = ::dirfd(dir.get());
    std::string prefix = folder;
    if (prefix.back() != '/') prefix += '/';
    struct stat st {};
    while (auto* e = ::readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        // A plain file that is not audio (a cover, a cue sheet) needs no stat.
        if (e->d_type == DT_REG && !is_audio(name)) continue;
        // stat, not lstat: a link stands for what it points at.
        if (::fstatat(fd, e->d_name, &st, 0) != 0) continue;
        if (S_ISDIR(st.st_mode))
            out.folders.push_back({prefix + std::string(name), {st.st_dev, st.st_ino}});
        else if (S_ISREG(st.st_mode) && is_audio(name))
            out.files.push_back(
                {prefix + std::string(name), file_stamp{static_cast<std::uint64_t>(st.st_size), mtime_ns_of(st)}});
    }
    return out;
}

/// The folders still to list, shared by the walking threads; each folder is handed out once.
class walk_queue {
public:
    walk_queue(std::string root, std::pair<dev_t, ino_t> id) : pending_{std::move(root)}, seen_{id} {}

    /// The next folder to list, waiting while other threads may still find some; false at the end.
    bool next(std::string& folder, const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stop.stop_requested()) return false;
            if (!pending_.empty()) {
                folder = std::move(pending_.back());
                pending_.pop_back();
                ++busy_;
                return true;
            }
            if (busy_ == 0) return false;
            more_.wait(lock);
        }
    }

    /// A folder is listed: the folders in it that no thread has seen yet are queued.
    void done(std::vector<std::pair<std::string, std::pair<dev_t, ino_t>>>& found) {
        std::lock_guard lock(mutex_);
        for (auto& [path, id] : found)
            if (seen_.insert(id).second) pending_.push_back(std::move(path));
        --busy_;
        more_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable more_;
    std::vector<std::string> pending_;
    std::set<std::pair<dev_t, ino_t>> seen_;
    std::size_t busy_ = 0;
};

}  // namespace

walk_result walk_music_folder(const std::string& root, const std::function<bool(std::string_view)>& is_audio,
                              std::stop_token stop, unsigned threads) {
    walk_result out;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        out.root_readable = false;
        return out;
    }
    // The root alone first: whether it can be read decides root_readable, and its folders give
    // the other threads work.
    auto top = list_folder(root, is_audio);
    if (!top.readable) {
        out.root_readable = false;
        out.unreadable = 1;
        return out;
    }
    out.folders.push_back(root);
    out.files = std::move(top.files);
    walk_queue queue(root, {st.st_dev, st.st_ino});
    std::string ignored;
    queue.next(ignored, stop);
    queue.done(top.folders);

    std::mutex merge;
    auto work = [&] {
        walk_result mine;
        std::string folder;
        while (queue.next(folder, stop)) {
            auto listing = list_folder(folder, is_audio);
            if (listing.readable) {
                mine.folders.push_back(std::move(folder));
                for (auto& f : listing.files) mine.files.push_back(std::move(f));
            } else {
                ++mine.unreadable;
            }
            queue.done(listing.folders);
        }
        std::lock_guard lock(merge);
        out.unreadable += mine.unreadable;
        out.folders.insert(out.folders.end(), std::make_move_iterator(mine.folders.begin()),
                           std::make_move_iterator(mine.folders.end()));
        out.files.insert(out.files.end(), std::make_move_iterator(mine.files.begin()),
                         std::make_move_iterator(mine.files.end()));
    };
    {
        std::vector<std::jthread> pool;
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
    }
    return out;
}

}  // namespace pelorine::player::library
