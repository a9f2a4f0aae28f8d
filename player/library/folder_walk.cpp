#include "player/library/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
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

}  // namespace

walk_result walk_music_folder(const std::string& root, const std::function<bool(std::string_view)>& is_audio,
                              std::stop_token stop) {
    walk_result out;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        out.root_readable = false;
        return out;
    }
    std::set<std::pair<dev_t, ino_t>> seen{{st.st_dev, st.st_ino}};
    std::vector<std::string> pending{root};
    bool first = true;
    while (!pending.empty() && !stop.stop_requested()) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        dir_stream dir(folder);
        if (!dir.get()) {
            ++out.unreadable;
            if (first) out.root_readable = false;
            first = false;
            continue;
        }
        first = false;
        out.folders.push_back(folder);
        const int fd = ::dirfd(dir.get());
        std::string prefix = folder;
        if (prefix.back() != '/') prefix += '/';
        while (auto* e = ::readdir(dir.get())) {
            std::string_view name = e->d_name;
            if (name.empty() || name[0] == '.') continue;
            // stat, not lstat: a link stands for what it points at.
            if (::fstatat(fd, e->d_name, &st, 0) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (seen.emplace(st.st_dev, st.st_ino).second) pending.push_back(prefix + std::string(name));
            } else if (S_ISREG(st.st_mode) && is_audio(name)) {
                out.files.push_back(
                    {prefix + std::string(name), file_stamp{static_cast<std::uint64_t>(st.st_size), mtime_ns_of(st)}});
            }
        }
    }
    return out;
}

}  // namespace pelorine::player::library
