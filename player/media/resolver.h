#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/services/location_resolver.h"

namespace pelorine::player {

/// One file that a location stands for: the location text its item keeps, and its native path.
struct resolved_file {
    std::string location;
    std::string native_path;
};

/// The native path of a location: "file://" + path, or a plain absolute path. The phone's form
/// (backslashes) is turned into the native form unless the path exists as it is written. Empty
/// for other schemes and for an empty path.
std::optional<std::string> native_path_of_location(std::string_view location);

/// Which file names a resolution keeps: ";"-separated wildcards, matched case-insensitively
/// against the name without folder. An empty restrict list keeps every name.
struct name_masks {
    std::vector<std::string> restrict_to;
    std::vector<std::string> exclude;
    static name_masks parse(const char* restrict_mask, const char* exclude_mask);
    bool keeps(std::string_view native_path) const;
};

/// The files of one location, appended to out: a known audio file gives itself (keeping the
/// location text exactly), a directory its audio files recursively in path order, a playlist file
/// its entries (relative entries against the list's folder). False for a missing path or a file of
/// unknown type. With `filter`, playlist entries that are missing or not audio are left out;
/// without it they are kept, to fail when played. Any thread.
bool expand_location(std::string_view location, std::vector<resolved_file>& out, bool filter,
                     const name_masks& masks = {});

/// Items for files, their information read with up to `threads` threads (0: one per core).
std::vector<host::track_ptr> make_tracks(std::vector<resolved_file> files, unsigned threads = 0);

/// The location resolver service. Main thread.
class location_resolver_service : public host::location_resolver {
public:
    explicit location_resolver_service(unsigned tag_threads = 0) : tag_threads_(tag_threads) {}

    bool process_locations(const std::vector<std::string>& locations, std::vector<host::track_ptr>& out, bool filter,
                           const char* restrict_mask, const char* exclude_mask, HWND parent) override;

private:
    unsigned tag_threads_;
};

}  // namespace pelorine::player
