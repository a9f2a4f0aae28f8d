#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "host/services/track.h"
#include "player/media/track_info.h"
#include "player/titleformat/titleformat.h"

namespace pelorine::player {

/// One item of the embedded player: the location text exactly as it was given, the native path it
/// stands for, and the information read once when the item was made. Immutable after
/// construction, so any thread may read it; reference counted through host::track.
///
/// Keeps the title it formatted last with the script it used: a title depends only on the item's
/// information, which never changes, and the script (items are formatted without playback
/// state), so formatting an unchanged playlist again with the same script is a copy. The cache
/// has its own lock.
class media_track : public host::track {
public:
    media_track(std::string location, std::string native_path, track_info info);

    const host::playable_location& get_location() const noexcept override { return location_; }
    bool format_title(host::titleformat_hook* hook, std::string& out, const host::titleformat_object_ptr& script,
                      host::titleformat_text_filter* filter) override;
    bool get_info_locked(host::file_info& out) const override;

    const std::string& native_path() const noexcept { return native_path_; }
    const track_info& info() const noexcept { return info_; }

    /// Formats with extra context (list position, playback fields); false when script is null.
    bool format(std::string& out, const host::titleformat_object_ptr& script, titleformat::item_context context) const;

private:
    host::playable_location location_;
    std::string native_path_;
    track_info info_;

    mutable std::mutex title_mutex_;
    /// The script of title_; compared by identity, and expired once the script is gone.
    mutable std::weak_ptr<const titleformat::script> title_script_;
    mutable const titleformat::script* title_script_address_ = nullptr;
    mutable std::string title_;
};

host::track_ptr make_track(std::string location, std::string native_path, track_info info);

/// The player's own form of an item; null for an item some other code made.
const media_track* as_media_track(const host::track_ptr& t) noexcept;

}  // namespace pelorine::player
