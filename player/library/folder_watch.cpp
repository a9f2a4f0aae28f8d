/*
 * Keeps two maps in step, from watch descriptor to folder and back, around one inotify descriptor.
 * Adding and removing folders changes the kernel's watches and the maps together, while
 * read_events() turns the kernel's records into events by looking up their descriptors. A record
 * whose descriptor is no longer in the map is dropped, so events still queued for a removed folder
 * do not reach the caller.
 */
#include "player/library/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace pelorine::player::library {
namespace {

// IN_CLOSE_WRITE reports a file once its writer closes it, not at each write. IN_ONLYDIR makes the
// kernel refuse a path that is not a folder.
constexpr std::uint32_t watch_mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR;

// The slash check keeps siblings apart: "/music2/a" begins with "/music", but its next character
// is "2", so it is not inside. A folder is not inside itself, and `folder` must not be empty.
bool is_inside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (folder.back() == '/' || path[folder.size()] == '/');
}

}  // namespace

folder_watch::folder_watch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

folder_watch::~folder_watch() {
    if (fd_ >= 0) ::close(fd_);
}

folder_watch::add_result folder_watch::add(const std::string& folder) {
    if (fd_ < 0) return add_result::failed;
    if (wd_of_.count(folder)) return add_result::already;
    int wd = ::inotify_add_watch(fd_, folder.c_str(), watch_mask);
    // inotify reports ENOSPC when the user's limit on watches is reached, not for a full disk.
    if (wd < 0) return errno == ENOSPC ? add_result::limit_reached : add_result::failed;
    keep(wd, folder);
    return add_result::added;
}

void folder_watch::keep(int wd, const std::string& folder) {
    // Two paths of one folder (a link) share a watch: the newest path names it.
    if (auto old = folder_of_.find(wd); old != folder_of_.end()) wd_of_.erase(old->second);
    folder_of_[wd] = folder;
    wd_of_[folder] = wd;
}

folder_watch::add_result folder_watch::add_all(const std::vector<std::string>& folders, unsigned threads) {
    if (fd_ < 0) return add_result::failed;
    // The kernel's calls on the threads, each folder's answer in its place (a watch descriptor,
    // minus errno, or 0 for one watched already); the maps are filled after, in order, on this thread.
    std::vector<int> wds(folders.size(), 0);
    // Each thread takes the next index from this counter, so no two write the same place in `wds`.
    // Relaxed order is enough, since joining the threads makes their results visible here.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < folders.size();) {
            // The threads only read `wd_of_`; nothing may change it until they have joined.
            if (wd_of_.count(folders[i])) continue;
            const int wd = ::inotify_add_watch(fd_, folders[i].c_str(), watch_mask);
            wds[i] = wd >= 0 ? wd : -errno;
        }
    };
    {
        // One thread per 256 folders, at least 1 and at most `threads`: with 8 allowed, 100
        // folders use 1 thread, 1000 use 3 and 10000 use 8.
        threads = static_cast<unsigned>(std::clamp<std::size_t>(folders.size() / 256, 1, std::max(threads, 1u)));
        std::vector<std::jthread> pool;
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
    }
    auto result = add_result::added;
    // The pool has joined at the end of the block above, so the maps can change now. A failure
    // other than the limit leaves its folder unwatched without altering the result.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (wds[i] > 0)
            keep(wds[i], folders[i]);
        else if (wds[i] == -ENOSPC)
            result = add_result::limit_reached;
    }
    return result;
}

void folder_watch::remove(const std::string& folder) {
    auto it = wd_of_.find(folder);
    if (it == wd_of_.end()) return;
    ::inotify_rm_watch(fd_, it->second);
    // `it` supplies the descriptor, so its own entry is erased last. The IN_IGNORED that the
    // kernel sends for this watch then finds no folder and yields no event.
    folder_of_.erase(it->second);
    wd_of_.erase(it);
}

void folder_watch::remove_tree(const std::string& folder) {
    // The paths are copied first because remove() erases from the map walked here.
    std::vector<std::string> gone;
    for (auto& [path, wd] : wd_of_)
        if (path == folder || is_inside(path, folder)) gone.push_back(path);
    for (auto& path : gone) remove(path);
}

std::vector<std::string> folder_watch::children_of(const std::string& folder) const {
    std::vector<std::string> out;
    // A further slash after the first character of the entry's name means a deeper level: for
    // "/music", "/music/a" is a child and "/music/a/b" is not.
    for (auto& [path, wd] : wd_of_)
        if (is_inside(path, folder) && path.find('/', folder.size() + 1) == std::string::npos) out.push_back(path);
    return out;
}

void folder_watch::clear() {
    for (auto& [wd, path] : folder_of_) ::inotify_rm_watch(fd_, wd);
    folder_of_.clear();
    wd_of_.clear();
}

std::vector<folder_watch::event> folder_watch::read_events() {
    std::vector<event> out;
    if (fd_ < 0) return out;
    alignas(inotify_event) char buffer[16 * 1024];
    // Bounded, so that a storm of events cannot keep the worker here; the rest waits for the next call.
    for (int reads = 0; reads < 64; ++reads) {
        auto n = ::read(fd_, buffer, sizeof buffer);
        // With nothing left to read, the non-blocking descriptor gives -1, which ends the loop;
        // other errors end it too.
        if (n <= 0) break;
        for (char* p = buffer; p < buffer + n;) {
            inotify_event e;
            std::memcpy(&e, p, sizeof e);
            const char* name = p + sizeof(inotify_event);
            // Records vary in size: `len` counts the name with its padding, and the kernel returns
            // only whole records, so this lands on the next header or the end.
            p += sizeof(inotify_event) + e.len;
            // The kernel has ended this watch, as after a deletion or an unmount. Its entries must
            // go from both maps, or add() would answer `already` for a folder made anew at the
            // path.
            if (e.mask & IN_IGNORED) {
                if (auto it = folder_of_.find(e.wd); it != folder_of_.end()) {
                    out.push_back({it->second, {}, true, true});
                    wd_of_.erase(it->second);
                    folder_of_.erase(it);
                }
                continue;
            }
            auto it = folder_of_.find(e.wd);
            if (it == folder_of_.end()) continue;
            event ev;
            ev.folder = it->second;
            // The name is padded with null bytes, so its length is measured rather than taken from
            // `len`.
            if (e.len) ev.name = std::string(name, ::strnlen(name, e.len));
            ev.is_folder = (e.mask & IN_ISDIR) != 0;
            // A deleted folder can give two such events, this one and that of the IN_IGNORED after
            // it. A moved folder gets no IN_IGNORED: its watch stays under the old path until it
            // is removed.
            ev.gone = (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0;
            out.push_back(std::move(ev));
        }
    }
    return out;
}

}  // namespace pelorine::player::library
