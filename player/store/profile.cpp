/*
 * Finds the folder for the user's settings and makes sure it exists. The search tries the XDG
 * variable, then HOME, then the password database, and takes absolute paths only. When all three
 * fail the path is empty, which the creating function turns into an error.
 */
#include "player/store/profile.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pelorine::player::store {

std::filesystem::path default_profile_dir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / "pelorine";
    std::filesystem::path home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else {
        std::vector<char> buf(16384);
        passwd pw{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
            found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    if (home.empty()) return {};
    return home / ".config" / "pelorine";
}

host::expected<> ensure_profile_dir(const std::filesystem::path& dir) {
    if (dir.empty()) return host::unexpected("no profile folder: neither XDG_CONFIG_HOME nor a home folder is known");
    auto absolute = std::filesystem::absolute(dir).lexically_normal();
    std::filesystem::path so_far;
    for (const auto& part : absolute) {
        so_far /= part;
        // The root needs no mkdir: for /home/u/.config the calls make /home, /home/u and then
        // /home/u/.config.
        if (so_far == so_far.root_path()) continue;
        if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST)
            return host::unexpected("cannot create " + so_far.string() + ": " + std::strerror(errno));
    }
    // EEXIST above also covers a plain file of that name, so this check is what proves the result
    // is a folder.
    struct stat st {};
    if (::stat(absolute.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return host::unexpected(absolute.string() + " is not a folder");
    return {};
}

}  // namespace pelorine::player::store
