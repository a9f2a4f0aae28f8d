#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/services/track.h"
#include "player/embedded/track_info.h"
#include "player/titleformat/titleformat.h"

namespace pelorine::player {

/// One item of the embedded player: the location text exactly as it was given, the native path it
/// stands for, and the information read once when the item was made. Immutable after
/// construction but for its title cache, so any thread may read it; reference counted through
/// host::track.
///
/// Keeps the title it formatted last with the script it used: a title depends only on the item's
/// information, which never changes, and the script (items are formatted without playback
/// state), so formatting an unchanged playlist again with the same script is a copy. Every item's
/// cache is guarded by one lock shared by all items, so that a walk over a playlist takes it once
/// (format_titles) rather than once per item.
///
/// Lean on purpose, since a playlist holds tens of thousands: the native path is kept only when it
/// is not the location without its "file://" (the usual case shares the location's text).
class media_track : public host::track {
public:
    media_track(std::string location, std::string native_path, track_info info);

    const host::playable_location& get_location() const noexcept override { return location_; }
    bool format_title(host::titleformat_hook* hook, std::string& out, const host::titleformat_object_ptr& script,
                      host::titleformat_text_filter* filter) override;
    bool get_info_locked(host::file_info& out) const override;

    std::string_view native_path() const noexcept;
    const track_info& info() const noexcept { return info_; }

    /// Formats with extra context (list position, playback fields); false when script is null.
    bool format(std::string& out, const host::titleformat_object_ptr& script, titleformat::item_context context) const;

private:
    friend void format_titles(std::span<const host::track_ptr> items, const host::titleformat_object_ptr& script,
                              const std::function<void(std::string_view)>& take);

    /// The cached title for s, formatted first when the cache holds another script's; the caller
    /// holds the title lock.
    const std::string& title_locked(const std::shared_ptr<const titleformat::script>& s) const;
    void format_into(const titleformat::script& s, std::string& out) const;

    host::playable_location location_;
    /// Empty when the native path is the location after its "file://".
    std::string native_path_;
    track_info info_;

    /// The script of title_; compared by identity, and expired once the script is gone.
    mutable std::weak_ptr<const titleformat::script> title_script_;
    mutable std::string title_;
};

host::track_ptr make_track(std::string location, std::string native_path, track_info info);

/// The player's own form of an item; null for an item some other code made.
const media_track* as_media_track(const host::track_ptr& t) noexcept;

/// The titles of items formatted with script, handed to take in order (valid during the call),
/// under one take of the title lock and without touching the items' reference counts; an item some
/// other code made is formatted through its own format_title, outside the lock. take must not
/// format titles itself. Any thread.
void format_titles(std::span<const host::track_ptr> items, const host::titleformat_object_ptr& script,
                   const std::function<void(std::string_view)>& take);

}  // namespace pelorine::player
