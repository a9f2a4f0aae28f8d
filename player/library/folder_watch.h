#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace pelorine::player::library {

/// inotify on a set of folders: each watched folder reports entries made, removed, renamed and
/// written, and its own removal or unmounting. Owns its descriptor.
///
/// Threads: owned by the library's worker.
class folder_watch {
public:
    /// What happened in a watched folder.
    struct event {
        std::string folder;
        /// The entry's name; empty when the event is about the folder itself.
        std::string name;
        bool is_folder = false;
        /// The folder itself went (removed, moved away, unmounted).
        bool gone = false;
    };

    enum class add_result { added, already, failed, limit_reached };

    folder_watch();
    ~folder_watch();
    folder_watch(const folder_watch&) = delete;
    folder_watch& operator=(const folder_watch&) = delete;

    /// -1 when inotify is not to be had.
    int fd() const noexcept { return fd_; }
    add_result add(const std::string& folder);
    /// Adds every folder, the kernel's part on `threads` threads (a watch costs a path lookup,
    /// which adds up over a large library); limit_reached when the kernel's limit stopped any.
    add_result add_all(const std::vector<std::string>& folders, unsigned threads);
    void remove(const std::string& folder);
    /// Stops watching `folder` and every folder below it.
    void remove_tree(const std::string& folder);
    bool watches(const std::string& folder) const { return wd_of_.count(folder) != 0; }
    std::size_t size() const noexcept { return wd_of_.size(); }
    /// Watched folders directly inside `folder`.
    std::vector<std::string> children_of(const std::string& folder) const;
    void clear();

    /// The events that have arrived; empty when none (the descriptor is non-blocking).
    std::vector<event> read_events();

private:
    /// Takes the watch `wd` that the kernel gave `folder`.
    void keep(int wd, const std::string& folder);

    int fd_;
    std::unordered_map<int, std::string> folder_of_;
    std::unordered_map<std::string, int> wd_of_;
};

}  // namespace pelorine::player::library
