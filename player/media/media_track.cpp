/*
 * Builds the player's items and formats their titles. The constructor fills the title cache when a
 * script was compiled before; format_title answers from that cache while the same script asks, and
 * otherwise formats again through format, which leaves the cache alone. title_mutex_ guards the
 * cached title and its script.
 */
#include "player/media/media_track.h"

#include "player/titleformat/host_script.h"

namespace pelorine::player {

media_track::media_track(std::string location, std::string native_path, track_info info)
    : location_{std::move(location), 0}, native_path_(std::move(native_path)), info_(std::move(info)) {
    // Formatted now, while the information just read is at hand, with the script that asked for
    // titles last: a playlist shown with one format is then formatted as its items arrive.
    if (auto s = last_compiled_script()) {
        titleformat::item_context context;
        context.info = &info_.info;
        context.path = native_path_;
        context.file_size = info_.file_size;
        // Written without title_mutex_, since no other thread can hold the object while it is
        // being constructed.
        s->format(context, title_);
        title_script_address_ = s.get();
        title_script_ = s;
    }
}

bool media_track::format_title(host::titleformat_hook*, std::string& out, const host::titleformat_object_ptr& script,
                               host::titleformat_text_filter*) {
    const titleformat::script* raw = script_of(script);
    if (!raw) return false;
    {
        std::lock_guard lock(title_mutex_);
        // The address alone is not enough: a new script may be allocated where a destroyed one
        // was, and the expired weak pointer tells the two apart.
        if (title_script_address_ == raw && !title_script_.expired()) {
            out = title_;
            return true;
        }
    }
    std::shared_ptr<const titleformat::script> s = shared_script_of(script);
    // Formatted outside the lock, so two threads may format at once; the last to finish stays
    // cached.
    format(out, script, {});
    std::lock_guard lock(title_mutex_);
    title_script_ = s;
    title_script_address_ = s.get();
    title_ = out;
    return true;
}

bool media_track::format(std::string& out, const host::titleformat_object_ptr& script,
                         titleformat::item_context context) const {
    auto s = script_of(script);
    if (!s) return false;
    // These three fields come from the item and replace what the caller set; the rest of the
    // context is kept.
    context.info = &info_.info;
    context.path = native_path_;
    context.file_size = info_.file_size;
    out.clear();
    s->format(context, out);
    return true;
}

bool media_track::get_info_locked(host::file_info& out) const {
    out = info_.info;
    return true;
}

host::track_ptr make_track(std::string location, std::string native_path, track_info info) {
    return host::make_service<media_track>(std::move(location), std::move(native_path), std::move(info));
}

const media_track* as_media_track(const host::track_ptr& t) noexcept {
    return dynamic_cast<const media_track*>(t.get());
}

}  // namespace pelorine::player
