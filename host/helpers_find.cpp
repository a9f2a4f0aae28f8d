#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "host/helpers.h"

namespace host {

namespace {

static_assert(sizeof(off_t) == 8, "file sizes above 4 GiB need a 64-bit off_t");

constexpr std::string_view all_entries_pattern = "*.*";

/// Closes a directory stream on destruction.
struct dir_closer {
    void operator()(DIR* d) const { ::closedir(d); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

/// The entries of one open directory. d_type answers "is it a directory" for most entries, so the
/// only stat made while listing is for symbolic links and file systems without d_type; a size is
/// looked up when it is asked for, once per entry.
class directory_find final : public uFindFile {
public:
    explicit directory_find(dir_ptr dir) : dir_(std::move(dir)) {}

    /// Reads the first entry; false when the directory yields none.
    bool start() { return find_next(); }

    bool find_next() override {
        entry_ = ::readdir(dir_.get());
        if (!entry_) return false;
        size_known_ = false;
        attributes_ = 0;
        switch (entry_->d_type) {
            case DT_DIR:
                attributes_ = FILE_ATTRIBUTE_DIRECTORY;
                size_ = 0;
                size_known_ = true;
                break;
            case DT_REG:
            case DT_FIFO:
            case DT_CHR:
            case DT_BLK:
            case DT_SOCK:
                break;
            default:  // a link (whose target decides) or a file system that gives no type
                stat_entry();
                break;
        }
        return true;
    }

    const char* file_name() const override { return entry_->d_name; }
    std::uint32_t attributes() const override { return attributes_; }
    std::uint64_t file_size() const override {
        if (!size_known_) stat_entry();
        return size_;
    }
    bool listed_directory(std::uint64_t& device, std::uint64_t& inode) const override {
        struct stat st;
        if (::fstat(::dirfd(dir_.get()), &st) != 0) return false;
        device = static_cast<std::uint64_t>(st.st_dev);
        inode = static_cast<std::uint64_t>(st.st_ino);
        return true;
    }

private:
    /// Follows links, as the platform's listing does: a link to a directory is a directory and a
    /// link to a file has the file's size. A dangling link is a file of size 0.
    void stat_entry() const {
        struct stat st;
        size_known_ = true;
        size_ = 0;
        if (::fstatat(::dirfd(dir_.get()), entry_->d_name, &st, 0) != 0) return;
        if (S_ISDIR(st.st_mode)) {
            attributes_ = FILE_ATTRIBUTE_DIRECTORY;
        } else {
            attributes_ = 0;
            size_ = static_cast<std::uint64_t>(st.st_size);
        }
    }

    dir_ptr dir_;
    dirent* entry_ = nullptr;
    // Filled in by the first stat of the entry, which file_size may make.
    mutable std::uint32_t attributes_ = 0;
    mutable std::uint64_t size_ = 0;
    mutable bool size_known_ = false;
};

/// The one entry that a plain path names.
class single_find final : public uFindFile {
public:
    single_find(std::string name, std::uint32_t attributes, std::uint64_t size)
        : name_(std::move(name)), attributes_(attributes), size_(size) {}

    bool find_next() override { return false; }
    const char* file_name() const override { return name_.c_str(); }
    std::uint32_t attributes() const override { return attributes_; }
    std::uint64_t file_size() const override { return size_; }

private:
    std::string name_;
    std::uint32_t attributes_;
    std::uint64_t size_;
};

/// True for "dir\*.*" and "*.*": a whole last component "*.*" lists the directory.
bool lists_directory(std::string_view pattern) {
    if (!pattern.ends_with(all_entries_pattern)) return false;
    std::size_t stem = pattern.size() - all_entries_pattern.size();
    return stem == 0 || pattern[stem - 1] == '\\' || pattern[stem - 1] == '/';
}

std::string last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
    return std::string(path.substr(slash + 1));
}

}  // namespace

std::unique_ptr<uFindFile> uFindFirstFile(const char* pattern) {
    if (!pattern || !*pattern) return nullptr;
    std::string_view p = pattern;
    std::string native = native_path(p);
    if (lists_directory(p)) {
        dir_ptr dir(::opendir(native.empty() ? "." : native.c_str()));
        if (!dir) return nullptr;
        auto find = std::make_unique<directory_find>(std::move(dir));
        if (!find->start()) return nullptr;
        return find;
    }
    // A plain path names one entry. A POSIX name may hold a backslash itself, so the path as
    // written wins when it exists, as it does where the player opens its files.
    struct stat st;
    if (native != p && ::stat(pattern, &st) == 0)
        native = p;
    else if (::stat(native.c_str(), &st) != 0)
        return nullptr;
    bool is_dir = S_ISDIR(st.st_mode);
    return std::make_unique<single_find>(last_component(native), is_dir ? FILE_ATTRIBUTE_DIRECTORY : 0,
                                         is_dir ? 0 : static_cast<std::uint64_t>(st.st_size));
}

}  // namespace host
