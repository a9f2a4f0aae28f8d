#pragma once

#include <string>

#include "host/services/file_info.h"
#include "host/services/track.h"
#include "player/titleformat/titleformat.h"

namespace pelorine::player {

/// An item whose information another player gave (MPD's tags, an MPRIS player's metadata): its
/// location, the native path it stands for (empty when there is none) and that information.
/// Immutable after construction, so any thread may read it; reference counted through host::track.
class info_track : public host::track {
public:
    /// picture_path: a local picture file that the player names for the track (an MPRIS
    /// player's mpris:artUrl), empty when it names none.
    info_track(std::string location, std::string native_path, host::file_info info, std::string picture_path = {});

    const host::playable_location& get_location() const noexcept override { return location_; }
    bool format_title(host::titleformat_hook* hook, std::string& out, const host::titleformat_object_ptr& script,
                      host::titleformat_text_filter* filter) override;
    bool get_info_locked(host::file_info& out) const override;

    const std::string& native_path() const noexcept { return native_path_; }
    const host::file_info& info() const noexcept { return info_; }
    const std::string& picture_path() const noexcept { return picture_path_; }

    /// Formats with extra context (list position, playback fields); false when script is null.
    bool format(std::string& out, const host::titleformat_object_ptr& script, titleformat::item_context context) const;

private:
    host::playable_location location_;
    std::string native_path_;
    host::file_info info_;
    std::string picture_path_;
};

}  // namespace pelorine::player
