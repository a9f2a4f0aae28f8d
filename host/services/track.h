#pragma once

#include <cstdint>
#include <string>

#include "host/service.h"
#include "host/services/file_info.h"

namespace host {

/// A compiled title-format script. Made by the title-format compiler service; opaque to
/// components, which only hand it back to the host. Immutable, so any thread may use it.
class titleformat_object : public service_base {
public:
    using service_type = titleformat_object;

protected:
    ~titleformat_object() = default;
};
using titleformat_object_ptr = service_ptr<titleformat_object>;

/// Lets a caller add or override fields while a title is formatted. Components pass none.
class titleformat_hook;
/// Filters the text of fields while a title is formatted. Components pass none.
class titleformat_text_filter;

/// Where an item's media lives: the location text as the host stores it ("file://" + path) and a
/// subsong index.
struct playable_location {
    std::string path;
    std::uint32_t subsong = 0;
};

/// One item of the host's library: a playable location with its track information. Host-owned and
/// reference counted; main thread unless the member says otherwise.
class track : public service_base {
public:
    using service_type = track;

    virtual const playable_location& get_location() const noexcept = 0;
    /// Formats the item's title with a compiled script into out. False when the script is null.
    virtual bool format_title(titleformat_hook* hook, std::string& out, const titleformat_object_ptr& script,
                              titleformat_text_filter* filter) = 0;
    /// Copies the track information; the caller holds the metadata lock (in_metadb_sync).
    virtual bool get_info_locked(file_info& out) const = 0;

protected:
    ~track() = default;
};
using track_ptr = service_ptr<track>;

}  // namespace host
