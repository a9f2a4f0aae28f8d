#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/locations.h"
#include "host/services/location_resolver.h"

namespace pelorine::player {

class add_queue;

/// One file that a location stands for: the location text its item keeps, and its native path.
struct resolved_file {
    std::string location;
    std::string native_path;
};

// What a location is and which names an add keeps: the host's one rule (host/locations.h).
using host::name_masks;
using host::native_path_of_location;

/// How far one add may go, whatever the disk holds.
struct resolve_limits {
    /// Items of one add; the phone shows at most 65,535, a person's collection is far below this.
    std::size_t max_items = std::size_t{1} << 20;
    /// Directory entries looked at by one add's folder walks (audio or not).
    std::size_t max_walk_entries = std::size_t{1} << 22;
};

/// One add's resolution: the files of its locations, in order, with what it met on the way.
/// Within one add each directory (device, inode) is walked once and each playlist file is expanded
/// once (a second meeting gives nothing, so a list that names itself ends there); links to folders
/// are followed. It stops at the limits, and when `stop` is requested. Used by one thread at a time.
class resolution {
public:
    explicit resolution(bool filter, name_masks masks = {}, std::stop_token stop = {}, resolve_limits limits = {});

    /// Appends the files of one location: a known audio file gives itself (keeping the location
    /// text exactly), a directory its audio files recursively in path order, a playlist file its
    /// entries (relative entries against the list's folder). False for a missing path or a file of
    /// unknown type. With `filter`, playlist entries that are missing or not audio are left out;
    /// without it they are kept, to fail when played.
    bool add(std::string_view location);

    std::vector<resolved_file> files;
    /// Console error lines for what was cut short, each said once per add.
    std::vector<std::string> notes;
    bool stopped() const { return stop_.stop_requested(); }

private:
    bool expand(const std::string& location, const std::string& native, int depth);
    void add_directory(const std::string& dir);
    void walk(const std::string& dir, std::vector<std::string>& found);
    void add_playlist(const std::string& native, int kind, int depth);
    /// Looks up the entries not remembered yet, on several threads, and remembers what it found.
    void stat_ahead(std::span<const std::string> entries);
    bool push(std::string location, std::string native);
    bool full() const { return files.size() >= limits_.max_items || stopped(); }

    bool filter_;
    name_masks masks_;
    std::stop_token stop_;
    resolve_limits limits_;
    std::size_t walked_ = 0;
    std::set<std::pair<dev_t, ino_t>> directories_;
    std::set<std::pair<dev_t, ino_t>> playlists_;
    bool said_items_ = false, said_walk_ = false, said_length_ = false;
    /// What stat said of the paths that lists named in this add: a list naming one file many times
    /// asks the system once. Bounded; emptied when full.
    std::unordered_map<std::string, struct stat> stats_;
};

/// The files of one location, appended to out (one resolution of its own). Any thread.
bool expand_location(std::string_view location, std::vector<resolved_file>& out, bool filter,
                     const name_masks& masks = {});

/// Items for files, their information read with up to `threads` threads (0: one per core). Each
/// distinct location is read once and gives one shared item, however often the files name it.
/// Stops early (fewer items) when `stop` is requested.
std::vector<host::track_ptr> make_tracks(std::vector<resolved_file> files, unsigned threads = 0,
                                         std::stop_token stop = {});

/// The location resolver service. With an add queue, asynchronous adds resolve on the queue's
/// worker; without one they resolve at once. Main thread.
class location_resolver_service : public host::location_resolver {
public:
    explicit location_resolver_service(unsigned tag_threads = 0, std::shared_ptr<add_queue> adds = nullptr)
        : tag_threads_(tag_threads), adds_(std::move(adds)) {}

    bool process_locations(const std::vector<std::string>& locations, std::vector<host::track_ptr>& out, bool filter,
                           const char* restrict_mask, const char* exclude_mask, HWND parent) override;
    void process_locations_async(std::vector<std::string> locations, bool filter, std::string restrict_mask,
                                 std::string exclude_mask, resolve_done done) override;

private:
    unsigned tag_threads_;
    std::shared_ptr<add_queue> adds_;
};

}  // namespace pelorine::player
