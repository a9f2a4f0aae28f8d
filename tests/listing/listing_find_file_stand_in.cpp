// A small directory enumeration with the helper library's interface, built into the listing
// tests only while the host library does not provide one yet.

#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "host/helpers.h"

namespace host {

namespace {

// Walks one directory with opendir and readdir behind the uFindFile interface. uFindFirstFile
// turns the phone's pattern into a native path, opens it and steps to the first entry, so a caller
// reads the accessors before its first find_next. Each successful step overwrites the name,
// attributes and size.
class dir_find final : public uFindFile {
public:
    dir_find(DIR* dir, std::string directory) : dir_(dir), directory_(std::move(directory)) {}
    ~dir_find() override { ::closedir(dir_); }

    bool advance() {
        while (dirent* e = ::readdir(dir_)) {
            name_ = e->d_name;
            struct stat st {};
            bool known = e->d_type != DT_UNKNOWN && e->d_type != DT_LNK;
            bool is_dir = e->d_type == DT_DIR;
            size_ = 0;
            // Files need stat for their size, links and unknown types also for their kind, since
            // stat follows links. A dangling link fails here and stays a non-directory of size 0.
            if (!known || !is_dir) {
                if (::stat((directory_ + name_).c_str(), &st) == 0) {
                    is_dir = S_ISDIR(st.st_mode);
                    size_ = static_cast<std::uint64_t>(st.st_size);
                }
            }
            attributes_ = is_dir ? FILE_ATTRIBUTE_DIRECTORY : 0;
            return true;
        }
        return false;
    }
    bool find_next() override { return advance(); }
    const char* file_name() const override { return name_.c_str(); }
    std::uint32_t attributes() const override { return attributes_; }
    std::uint64_t file_size() const override { return size_; }

private:
    DIR* dir_;
    std::string directory_;
    std::string name_;
    std::uint32_t attributes_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace

std::string native_path(std::string_view phone) {
    std::string out(phone);
    // "/m/Jazz\*.*" becomes "/m/Jazz/": the separator stays, because advance joins directory and
    // name without adding one.
    if (out.size() >= 3 && out.compare(out.size() - 3, 3, "*.*") == 0) out.resize(out.size() - 3);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string phone_path(std::string_view native) {
    std::string out(native);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::unique_ptr<uFindFile> uFindFirstFile(const char* pattern) {
    std::string directory = native_path(pattern);
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return nullptr;
    auto find = std::make_unique<dir_find>(dir, directory);
    // An opened directory that yields no entry gives null too, and the destructor closes it.
    if (!find->advance()) return nullptr;
    return find;
}

}  // namespace host
