/*
 * Translates between native paths and MPD URIs by text alone, never touching the disk, with both
 * sides normalised first so that they compare as prefixes.
 */
#include "player/mpd/mpd_paths.h"

#include <filesystem>

namespace pelorine::player::mpd {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view file_scheme = "file://";

std::string normal(std::string_view path) {
    // Dot segments are resolved before the comparison, so "/music/../etc/x" counts as outside
    // "/music"; symbolic links are not followed.
    auto s = fs::path(std::string(path)).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

mapped_path map_path(std::string_view native, std::string_view music_directory, bool local_socket) {
    if (native.empty() || native.front() != '/') return {};
    auto path = normal(native);
    if (!music_directory.empty()) {
        auto root = normal(music_directory);
        if (path == root) return {mapped_path::kind::uri, ""};
        // The closing slash keeps "/music2/a" from passing as inside "/music"; a root of "/"
        // already ends in one.
        auto prefix = root == "/" ? root : root + "/";
        if (path.starts_with(prefix)) return {mapped_path::kind::uri, path.substr(prefix.size())};
    }
    if (local_socket) return {mapped_path::kind::file_uri, std::string(file_scheme) + path};
    return {mapped_path::kind::refused, path};
}

std::string native_path_of_uri(std::string_view uri, std::string_view music_directory) {
    if (uri.starts_with(file_scheme)) return std::string(uri.substr(file_scheme.size()));
    if (uri.find("://") != std::string_view::npos || music_directory.empty()) return {};
    auto root = normal(music_directory);
    return root == "/" ? root + std::string(uri) : root + "/" + std::string(uri);
}

}  // namespace pelorine::player::mpd
