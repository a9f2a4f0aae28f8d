#include "player/embedded/resolver.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/core.h"
#include "host/helpers.h"
#include "host/locations.h"
#include "player/embedded/add_queue.h"
#include "player/embedded/media_track.h"
#include "player/embedded/playlist_files.h"

namespace pelorine::player {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view file_scheme = "file://";
// Playlists may name playlists (each once per add); this bounds a chain of distinct lists.
constexpr int max_playlist_depth = 4;
// Larger playlist files are not lists a person made.
constexpr std::uintmax_t max_playlist_file_bytes = 64u << 20;
// Paths whose stat an add remembers (a list naming one file many times asks the system once).
constexpr std::size_t max_remembered_stats = 65536;
// A list's entries are looked up this many at a time, on several threads, ahead of their expansion.
constexpr std::size_t stat_ahead_entries = 8192;
// Fewer entries than this are looked up one by one as they are expanded.
constexpr std::size_t least_stat_ahead = 256;

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

/// Reads a playlist file of at most max_playlist_file_bytes. The bound is on what is read from the
/// open file, not on a size looked up by path, so a file replaced or grown meanwhile cannot make
/// it read more; a larger file is refused.
bool read_small_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.clear();
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > max_playlist_file_bytes) {
            text.clear();
            return false;
        }
    }
    return true;
}

struct dir_closer {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};

}  // namespace

resolution::resolution(bool filter, name_masks masks, std::stop_token stop, resolve_limits limits)
    : filter_(filter), masks_(std::move(masks)), stop_(std::move(stop)), limits_(limits) {}

bool resolution::push(std::string location, std::string native) {
    if (files.size() >= limits_.max_items) {
        if (!said_items_)
            notes.push_back("An add stops at " + std::to_string(limits_.max_items) + " items: the rest, from " +
                            native + " on, is left out");
        said_items_ = true;
        return false;
    }
    files.push_back({std::move(location), std::move(native)});
    return true;
}

namespace {

/// Whether a folder is on /proc, /sys or /dev: never music, and reached through a link their
/// walk would be endless or the whole system (/proc/self/root is "/").
bool on_kernel_file_system(dev_t device) {
    static const std::vector<dev_t> kernel = [] {
        std::vector<dev_t> out;
        struct stat system_root {};
        if (::stat("/", &system_root) != 0) return out;
        // Only where each is a file system of its own: a plain /dev folder on "/" (in some
        // containers) must not take the root's device with it.
        for (const char* root : {"/proc", "/sys", "/dev"}) {
            struct stat st {};
            if (::stat(root, &st) == 0 && st.st_dev != system_root.st_dev) out.push_back(st.st_dev);
        }
        return out;
    }();
    return std::find(kernel.begin(), kernel.end(), device) != kernel.end();
}

}  // namespace

void resolution::walk(const std::string& dir, std::vector<std::string>& found) {
    std::unique_ptr<DIR, dir_closer> d(::opendir(dir.c_str()));
    if (!d) return;
    struct stat self {};
    if (::fstat(::dirfd(d.get()), &self) != 0) return;
    // Each folder once per add: a link back up, or two links to one folder, list nothing twice.
    if (!directories_.insert({self.st_dev, self.st_ino}).second) return;
    if (on_kernel_file_system(self.st_dev)) return;

    // The entry's type from the folder itself, where the file system gives one: most entries
    // then need no stat of their own (a link or an unknown type is looked up).
    struct entry {
        std::string name;
        unsigned char type;
    };
    std::vector<entry> entries;
    while (auto* e = ::readdir(d.get())) {
        std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        if (stopped()) return;
        if (++walked_ > limits_.max_walk_entries) {
            if (!said_walk_)
                notes.push_back("A folder walk stops after " + std::to_string(limits_.max_walk_entries) +
                                " entries: the rest, from " + dir + " on, is left out");
            said_walk_ = true;
            break;
        }
        entries.push_back({std::string(name), e->d_type});
    }
    d.reset();
    // Byte order within each folder, depth first: the whole walk comes out in path order, element
    // by element, so a folder's files stay together.
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) { return a.name < b.name; });
    std::string path = dir;
    if (path.empty() || path.back() != '/') path.push_back('/');
    const std::size_t base = path.size();
    for (const auto& [name, type] : entries) {
        if (full()) return;
        path.resize(base);
        path += name;
        if (path.size() >= PATH_MAX) {
            if (!said_length_)
                notes.push_back("Paths below " + dir + " are longer than the system allows (" +
                                std::to_string(PATH_MAX - 1) + " bytes) and were left out");
            said_length_ = true;
            continue;
        }
        bool directory = type == DT_DIR, regular = type == DT_REG;
        if (!directory && !regular) {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) continue;  // a dangling link, or gone meanwhile
            directory = S_ISDIR(st.st_mode);
            regular = S_ISREG(st.st_mode);
        }
        if (directory) {
            walk(path, found);
        } else if (regular && host::is_audio_file_name(name) && masks_.keeps(path)) {
            found.push_back(path);
        }
        if (found.size() + files.size() >= limits_.max_items) return;
    }
}

void resolution::add_directory(const std::string& dir) {
    std::vector<std::string> found;
    walk(dir, found);
    for (auto& f : found)
        if (!push(std::string(file_scheme) + f, f)) break;
    if (files.size() >= limits_.max_items && !said_items_ && found.size() > 0 && !stopped()) {
        // The walk stopped at the cap: say so as a list that ran over would.
        notes.push_back("An add stops at " + std::to_string(limits_.max_items) + " items: the rest of " + dir +
                        " is left out");
        said_items_ = true;
    }
}

void resolution::stat_ahead(std::span<const std::string> entries) {
    if (entries.size() < least_stat_ahead) return;
    std::vector<const std::string*> unknown;
    {
        std::unordered_set<std::string_view> seen;
        for (const auto& e : entries)
            if (!stats_.contains(e) && seen.insert(e).second) unknown.push_back(&e);
    }
    if (stats_.size() + unknown.size() > max_remembered_stats) stats_.clear();
    // A path that cannot be looked up is remembered with no type, which expand() takes as missing.
    std::vector<struct stat> found(unknown.size());
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; !stopped() && (i = next.fetch_add(1, std::memory_order_relaxed)) < unknown.size();)
            if (::stat(unknown[i]->c_str(), &found[i]) != 0) found[i] = {};
    };
    {
        std::vector<std::jthread> pool;
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
    }
    if (stopped()) return;  // some were not looked up
    for (std::size_t i = 0; i < unknown.size(); ++i) stats_.emplace(*unknown[i], found[i]);
}

void resolution::add_playlist(const std::string& native, int kind, int depth) {
    std::string text;
    if (!read_small_file(native, text)) return;
    auto folder = fs::path(native).parent_path().string();
    auto entries = parse_playlist_file(text, static_cast<host::playlist_file_kind>(kind), folder);
    for (std::size_t at = 0; at < entries.size(); ++at) {
        // A long list's entries are looked up on several threads, a block at a time (each path
        // is looked up on its own, and the system's lookups of deep paths are most of such an add).
        if (at % stat_ahead_entries == 0)
            stat_ahead(std::span(entries).subspan(at, std::min(stat_ahead_entries, entries.size() - at)));
        auto& entry = entries[at];
        if (full()) {
            if (!stopped()) push(std::string(file_scheme) + entry, entry);  // says why, once
            return;
        }
        auto location = std::string(file_scheme) + entry;
        if (expand(location, entry, depth + 1)) continue;
        // A missing entry of audio type stays when unfiltered: it fails, visibly, when played.
        if (!filter_ && !exists(entry) && host::is_audio_file_name(entry) && masks_.keeps(entry))
            push(std::move(location), std::move(entry));
    }
}

bool resolution::expand(const std::string& location, const std::string& native, int depth) {
    struct stat st {};
    if (depth == 0) {
        if (::stat(native.c_str(), &st) != 0) return false;
    } else if (auto known = stats_.find(native); known != stats_.end()) {
        st = known->second;
    } else {
        if (::stat(native.c_str(), &st) != 0) return false;
        if (stats_.size() >= max_remembered_stats) stats_.clear();
        stats_.emplace(native, st);
    }
    if (S_ISDIR(st.st_mode)) {
        add_directory(native);
        return true;
    }
    if (!S_ISREG(st.st_mode)) return false;
    if (host::is_audio_file_name(native)) {
        if (masks_.keeps(native)) push(location, native);
        return true;
    }
    if (auto kind = host::playlist_kind_of(native); kind != host::playlist_file_kind::none) {
        // Expanded once per add, however many lists (itself included) name it.
        if (depth < max_playlist_depth && playlists_.insert({st.st_dev, st.st_ino}).second)
            add_playlist(native, static_cast<int>(kind), depth);
        return true;
    }
    return false;
}

bool resolution::add(std::string_view location) {
    if (stopped()) return false;
    auto native = native_path_of_location(location);
    if (!native) return false;
    // An item keeps the location text as the caller wrote it; a plain path gets the file scheme.
    std::string text =
        location.starts_with(file_scheme) ? std::string(location) : std::string(file_scheme) + std::string(location);
    return expand(text, *native, 0);
}

bool expand_location(std::string_view location, std::vector<resolved_file>& out, bool filter, const name_masks& masks) {
    resolution r(filter, masks);
    bool ok = r.add(location);
    out.insert(out.end(), std::make_move_iterator(r.files.begin()), std::make_move_iterator(r.files.end()));
    return ok;
}

std::vector<host::track_ptr> make_tracks(std::vector<resolved_file> files, unsigned threads, std::stop_token stop) {
    // One read and one item per distinct location: a list naming one file 65,535 times reads it once.
    std::unordered_map<std::string_view, std::size_t> first_of;
    std::vector<std::size_t> slot(files.size());
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto [it, fresh] = first_of.try_emplace(files[i].location, paths.size());
        if (fresh) paths.push_back(files[i].native_path);
        slot[i] = it->second;
    }
    auto infos = read_track_infos(paths, threads, stop);
    std::vector<host::track_ptr> unique(paths.size());
    std::vector<host::track_ptr> out;
    if (stop.stop_requested()) return out;
    out.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto& t = unique[slot[i]];
        if (!t) t = make_track(files[i].location, files[i].native_path, std::move(infos[slot[i]]));
        out.push_back(t);
    }
    return out;
}

bool location_resolver_service::process_locations(const std::vector<std::string>& locations,
                                                  std::vector<host::track_ptr>& out, bool filter,
                                                  const char* restrict_mask, const char* exclude_mask, HWND) {
    resolution r(filter, name_masks::parse(restrict_mask, exclude_mask));
    bool any = false;
    for (const auto& location : locations) any = r.add(location) || any;
    for (const auto& note : r.notes) host::console::error(note);
    auto tracks = make_tracks(std::move(r.files), tag_threads_);
    out.insert(out.end(), std::make_move_iterator(tracks.begin()), std::make_move_iterator(tracks.end()));
    return any;
}

void location_resolver_service::process_locations_async(std::vector<std::string> locations, bool filter,
                                                        std::string restrict_mask, std::string exclude_mask,
                                                        resolve_done done) {
    if (!adds_ || !adds_->runs_off_main()) {
        host::location_resolver::process_locations_async(std::move(locations), filter, std::move(restrict_mask),
                                                         std::move(exclude_mask), std::move(done));
        return;
    }
    add_queue::request req;
    req.locations = std::move(locations);
    req.filter = filter;
    req.masks = name_masks::parse(restrict_mask.c_str(), exclude_mask.c_str());
    req.tag_threads = tag_threads_;
    adds_->ask(std::move(req), std::move(done));
}

}  // namespace pelorine::player
