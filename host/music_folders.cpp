#include "host/music_folders.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace pelorine {

namespace {

constexpr char folder_separator = ';';

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

/// The names of a path, split at both separators. A leading separator gives a first empty name,
/// so that an absolute path never matches a relative one; repeated and trailing separators count
/// as one (a folder configured as "/m/Music/" lists paths such as "/m/Music/\Jazz"). Nothing when a
/// name is "." or "..", or holds a NUL byte: such a path can name something other than what its
/// text compares as (the NUL ends the path where the file system reads it).
std::optional<std::vector<std::string_view>> path_names(std::string_view path) {
    if (path.empty()) return std::nullopt;
    std::vector<std::string_view> names;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !is_path_separator(path[i])) continue;
        std::string_view n = path.substr(start, i - start);
        start = i + 1;
        if (n.empty() && !names.empty()) continue;
        if (n == "." || n == "..") return std::nullopt;
        if (n.find('\0') != std::string_view::npos) return std::nullopt;
        names.push_back(n);
    }
    return names;
}

}  // namespace

std::vector<std::string> split_music_folders(const std::string& music_directory) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (start <= music_directory.size()) {
        std::size_t end = music_directory.find(folder_separator, start);
        if (end == std::string::npos) end = music_directory.size();
        if (end > start) folders.emplace_back(music_directory, start, end - start);
        start = end + 1;
    }
    return folders;
}

bool is_inside_music_folders(const std::string& music_directory, const std::string& phone_path) {
    auto path = path_names(phone_path);
    if (!path) return false;
    for (const std::string& folder_text : split_music_folders(music_directory)) {
        auto folder = path_names(folder_text);
        if (!folder || folder->size() > path->size()) continue;
        bool inside = true;
        for (std::size_t i = 0; i < folder->size() && inside; ++i) inside = (*folder)[i] == (*path)[i];
        if (inside) return true;
    }
    return false;
}

}  // namespace pelorine
