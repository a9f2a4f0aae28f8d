/*
 * Makes a uniquely named folder, fills it with files, folders and links on request, and deletes
 * the whole tree when the object goes. The helpers join their argument to the folder's path, and
 * the file makers share write_file, which also creates missing parents. Setup errors throw, while
 * the destructor swallows its own.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace test_support {
namespace fs = std::filesystem;

temp_dir::temp_dir(std::string_view name, const fs::path& parent) {
    const fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
    std::string pattern = (base / ("pelorine-" + std::string(name) + "-XXXXXX")).string();
    // mkdtemp overwrites the X's in place, so pattern holds the real name afterwards. The parent
    // must already exist.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + base.string());
    path_ = pattern;
}

temp_dir::~temp_dir() {
    std::error_code ec, entry_ec;
    // A folder left without access rights would stop the removal: give them back first, each
    // folder before the walk goes into it.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, and so would the change of rights: without the symlink test
        // it could alter a folder outside this one. entry_ec keeps one entry's error from ending
        // the walk, which stops on ec.
        if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entry_ec);
    }
    fs::remove_all(path_, ec);
}

std::string temp_dir::dir(std::string_view relative) const {
    // An argument starting with "/" would replace path_ in this join, not extend it.
    const fs::path p = path_ / relative;
    fs::create_directories(p);
    return p.string();
}

std::string temp_dir::file(std::string_view relative, std::string_view contents) const {
    const fs::path p = path_ / relative;
    write_file(p, contents);
    return p.string();
}

std::string temp_dir::sized_file(std::string_view relative, std::uintmax_t size) const {
    const fs::path p = path_ / relative;
    // resize_file needs an existing file, so an empty one is made first.
    write_file(p);
    fs::resize_file(p, size);
    return p.string();
}

std::string temp_dir::symlink(std::string_view relative, const fs::path& target) const {
    const fs::path p = path_ / relative;
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    // The target is stored as given and need not exist.
    fs::create_symlink(target, p);
    return p.string();
}

void temp_dir::lock(std::string_view relative) const { fs::permissions(path_ / relative, fs::perms::none); }

void write_file(const fs::path& file, std::string_view contents) {
    // A bare file name has no parent, and there is then no folder to create.
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("could not write " + file.string());
}

}  // namespace test_support
