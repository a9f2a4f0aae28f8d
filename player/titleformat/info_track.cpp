/*
 * Formats titles for a track from the information stored in it: the host's format_title goes
 * through format with an empty context, and format adds the track's own information and path
 * before running the script.
 */
#include "player/titleformat/info_track.h"

#include "player/titleformat/host_script.h"

namespace pelorine::player {

info_track::info_track(std::string location, std::string native_path, host::file_info info, std::string picture_path)
    : location_{std::move(location), 0},
      native_path_(std::move(native_path)),
      info_(std::move(info)),
      picture_path_(std::move(picture_path)) {}

bool info_track::format_title(host::titleformat_hook*, std::string& out, const host::titleformat_object_ptr& script,
                              host::titleformat_text_filter*) {
    return format(out, script, {});
}

bool info_track::format(std::string& out, const host::titleformat_object_ptr& script,
                        titleformat::item_context context) const {
    auto s = script_of(script);
    if (!s) return false;
    context.info = &info_;
    context.path = native_path_.empty() ? std::string_view(location_.path) : std::string_view(native_path_);
    // Cleared only once the script is known to be usable, so a false return leaves out as it was.
    out.clear();
    s->format(context, out);
    return true;
}

bool info_track::get_info_locked(host::file_info& out) const {
    out = info_;
    return true;
}

}  // namespace pelorine::player
