#pragma once

#include <string>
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

protected:
    ~location_resolver() = default;
};

}  // namespace host
