#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "host/helpers.h"

namespace host {
namespace {

std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

/// The value of XDG_MUSIC_DIR in a user-dirs.dirs file, with $HOME expanded; empty when the file
/// or the line is missing, or the value is not one the file's format allows.
std::string music_dir_from(const std::string& file, const std::string& home) {
    std::ifstream in(file);
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        constexpr std::string_view key = "XDG_MUSIC_DIR=";
        std::string_view l = line;
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        if (!l.starts_with(key)) continue;
        l.remove_prefix(key.size());
        // The value is quoted, and either "$HOME/..." or an absolute path.
        if (l.size() < 2 || l.front() != '"') continue;
        auto close = l.find('"', 1);
        if (close == std::string_view::npos) continue;
        std::string_view value = l.substr(1, close - 1);
        if (value == "$HOME" || value == "$HOME/") {
            found.clear();  // the folder is turned off: the home folder itself
        } else if (value.starts_with("$HOME/")) {
            found = home + "/" + std::string(value.substr(6));
        } else if (value.starts_with("/")) {
            found = std::string(value);
        }
    }
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    return found;
}

}  // namespace

std::string user_music_folder() {
    const std::string home = home_folder();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string config_dir = config && *config == '/' ? std::string(config) : home.empty() ? "" : home + "/.config";
    if (!config_dir.empty())
        if (auto dir = music_dir_from(config_dir + "/user-dirs.dirs", home); !dir.empty()) return dir;
    return home.empty() ? std::string() : home + "/Music";
}

}  // namespace host
