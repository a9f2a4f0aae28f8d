/*
 * Turns location texts into tracks in two stages. Each location is first mapped to a native path
 * and expanded: a folder into its audio files, a playlist file into its entries, which are
 * expanded in turn, and an audio file into itself, with the name masks applied to the files.
 * make_tracks then reads the information of the whole batch and builds the tracks in the same
 * order. process_locations runs both stages for a list of locations.
 */
#include "player/media/resolver.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/helpers.h"
#include "player/media/audio_types.h"
#include "player/media/media_track.h"
#include "player/media/playlist_files.h"

namespace pelorine::player {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view file_scheme = "file://";
// Playlists may name playlists; this bounds a list that names itself.
constexpr int max_playlist_depth = 4;
// Larger playlist files are not lists a person made.
constexpr std::uintmax_t max_playlist_file_bytes = 64u << 20;

// With the error_code form a failed lookup does not throw; it counts as not existing.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

// "*.mp3; *.ogg;" gives "*.mp3" and "*.ogg": spaces around a part are cut and empty parts dropped.
// A null mask gives an empty list.
std::vector<std::string> split_mask(const char* mask) {
    std::vector<std::string> out;
    if (!mask) return out;
    std::string_view m(mask);
    while (!m.empty()) {
        auto semi = m.find(';');
        auto part = m.substr(0, semi);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        if (!part.empty()) out.emplace_back(part);
        // Needed to end the loop: npos + 1 wraps to 0, so nothing would be removed from m.
        if (semi == std::string_view::npos) break;
        m.remove_prefix(semi + 1);
    }
    return out;
}

// An empty list matches nothing, which keeps relies on when there is no exclude mask.
bool matches_any(const std::vector<std::string>& patterns, const std::string& name) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return ::fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0; });
}

void add_directory(const std::string& dir, std::vector<resolved_file>& out, const name_masks& masks) {
    std::vector<fs::path> files;
    std::error_code ec;
    // Directory links are not followed, so a link to an enclosing folder cannot loop.
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    // An error while advancing ends the walk, and the files found so far are kept.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (!it->is_regular_file(ignored)) continue;
        auto name = it->path().filename().string();
        // Playlist files met inside a folder are not opened; this is the only test of type here.
        if (!is_audio_file_name(name)) continue;
        auto full = it->path().string();
        if (masks.keeps(full)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());  // element by element, so a folder's files stay together
    for (auto& f : files) {
        auto native = f.string();
        // Braced initialisers are evaluated left to right, so the location is built before native
        // is moved from.
        out.push_back({std::string(file_scheme) + native, std::move(native)});
    }
}

bool read_small_file(const std::string& path, std::string& text) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // The size is checked before anything is read, and text is left untouched on failure.
    if (ec || size > max_playlist_file_bytes) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = std::move(s).str();
    return true;
}

bool expand_native(const std::string& location, const std::string& native, std::vector<resolved_file>& out, bool filter,
                   const name_masks& masks, int depth);

void add_playlist(const std::string& native, playlist_file_kind kind, std::vector<resolved_file>& out, bool filter,
                  const name_masks& masks, int depth) {
    std::string text;
    if (!read_small_file(native, text)) return;
    auto folder = fs::path(native).parent_path().string();
    for (auto& entry : parse_playlist_file(text, kind, folder)) {
        // Entries are used as native paths, so the scheme is added to form the location text the
        // item will carry.
        auto location = std::string(file_scheme) + entry;
        if (expand_native(location, entry, out, filter, masks, depth + 1)) continue;
        // A missing entry of audio type stays when unfiltered: it fails, visibly, when played.
        if (!filter && !exists(entry) && is_audio_file_name(entry) && masks.keeps(entry))
            out.push_back({std::move(location), std::move(entry)});
    }
}

// True means the path was recognised, not that files were added: an empty folder or a masked file
// also gives true. The location text is used only when native is itself an audio file; folder
// files and playlist entries get their own.
bool expand_native(const std::string& location, const std::string& native, std::vector<resolved_file>& out, bool filter,
                   const name_masks& masks, int depth) {
    std::error_code ec;
    // status follows links, so a link to a folder that is named directly is expanded.
    auto status = fs::status(native, ec);
    if (ec || !fs::exists(status)) return false;
    if (fs::is_directory(status)) {
        add_directory(native, out, masks);
        return true;
    }
    if (!fs::is_regular_file(status)) return false;
    if (is_audio_file_name(native)) {
        if (masks.keeps(native)) out.push_back({location, native});
        return true;
    }
    if (auto kind = playlist_kind_of(native); kind != playlist_file_kind::none) {
        // The caller's location has depth 0, so playlists at depths 0 to 3 are read. One at depth
        // 4 adds nothing but still counts as recognised.
        if (depth < max_playlist_depth) add_playlist(native, kind, out, filter, masks, depth);
        return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> native_path_of_location(std::string_view location) {
    std::string_view rest;
    if (location.starts_with(file_scheme)) {
        rest = location.substr(file_scheme.size());
    } else if (location.find("://") == std::string_view::npos) {
        rest = location;
    } else {
        return std::nullopt;
    }
    if (rest.empty() || rest.find('\0') != std::string_view::npos) return std::nullopt;
    std::string literal(rest);
    // A backslash is legal in a POSIX file name, so a file that exists under the literal text
    // wins; only otherwise is the text handed to host::native_path.
    if (literal.find('\\') == std::string::npos || exists(literal)) return literal;
    return host::native_path(rest);
}

name_masks name_masks::parse(const char* restrict_mask, const char* exclude_mask) {
    return {split_mask(restrict_mask), split_mask(exclude_mask)};
}

// Masks see only the last path component. With restrict "*.flac" and exclude "live*",
// "/m/Live1.flac" passes the first test but is dropped by the second, as case is ignored.
bool name_masks::keeps(std::string_view native_path) const {
    if (restrict_to.empty() && exclude.empty()) return true;
    auto slash = native_path.find_last_of('/');
    std::string name(slash == std::string_view::npos ? native_path : native_path.substr(slash + 1));
    if (!restrict_to.empty() && !matches_any(restrict_to, name)) return false;
    return !matches_any(exclude, name);
}

bool expand_location(std::string_view location, std::vector<resolved_file>& out, bool filter, const name_masks& masks) {
    auto native = native_path_of_location(location);
    if (!native) return false;
    // An item keeps the location text as the caller wrote it; a plain path gets the file scheme.
    std::string text =
        location.starts_with(file_scheme) ? std::string(location) : std::string(file_scheme) + std::string(location);
    return expand_native(text, *native, out, filter, masks, 0);
}

std::vector<host::track_ptr> make_tracks(std::vector<resolved_file> files, unsigned threads) {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const auto& f : files) paths.push_back(f.native_path);
    // The result is indexed like files below, so it must hold one entry per path, in the same
    // order.
    auto infos = read_track_infos(paths, threads);
    std::vector<host::track_ptr> out;
    out.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        out.push_back(make_track(std::move(files[i].location), std::move(files[i].native_path), std::move(infos[i])));
    return out;
}

bool location_resolver_service::process_locations(const std::vector<std::string>& locations,
                                                  std::vector<host::track_ptr>& out, bool filter,
                                                  const char* restrict_mask, const char* exclude_mask, HWND) {
    auto masks = name_masks::parse(restrict_mask, exclude_mask);
    std::vector<resolved_file> files;
    bool any = false;
    // expand_location stands left of || so that it runs for every location, even once any is true.
    for (const auto& location : locations) any = expand_location(location, files, filter, masks) || any;
    // Tracks are made after all locations are expanded, so the tag threads share one batch.
    auto tracks = make_tracks(std::move(files), tag_threads_);
    out.insert(out.end(), std::make_move_iterator(tracks.begin()), std::make_move_iterator(tracks.end()));
    return any;
}

}  // namespace pelorine::player
