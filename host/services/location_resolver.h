#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/guid.h"
#include "host/service.h"
#include "host/services/track.h"
#include "host/win32.h"

namespace host {

/// Turns location texts ("file://" + path) into items: a known audio file gives one item, a
/// directory its audio files recursively in path order, a playlist file its entries. Main thread.
class location_resolver : public service_base {
public:
    using service_type = location_resolver;
    static constexpr guid class_guid = guid::make("{EB8FA333-F365-46AD-8621-345671567BAA}");

    /// Appends the items of every location to out. `filter` keeps only playable items; the masks
    /// (";"-separated wildcards, may be null or empty) restrict and exclude file names. False when
    /// no location could be resolved.
    virtual bool process_locations(const std::vector<std::string>& locations, std::vector<track_ptr>& out, bool filter,
                                   const char* restrict_mask, const char* exclude_mask, HWND parent) = 0;

    /// What an asynchronous resolution hands back, on the main thread: whether any location
    /// resolved, and the items in order.
    using resolve_done = std::function<void(bool ok, std::vector<track_ptr> items)>;

    /// Resolves as process_locations does, but may do the work off the main thread and return
    /// first. `done` runs once, on the main thread, when the items are ready; the calls' `done`s
    /// run in the order of the calls. The host's playlist manager answers every query and change
    /// of playlist items made after this call as if `done` had already run (it lets the main loop
    /// go on until then), so a caller may count on the items being there. `done` may not run at
    /// all when the host shuts down first. This form resolves at once, before it returns.
    virtual void process_locations_async(std::vector<std::string> locations, bool filter, std::string restrict_mask,
                                         std::string exclude_mask, resolve_done done) {
        std::vector<track_ptr> items;
        bool ok = process_locations(locations, items, filter, restrict_mask.c_str(), exclude_mask.c_str(), nullptr);
        done(ok, std::move(items));
    }

protected:
    ~location_resolver() = default;
};

}  // namespace host
