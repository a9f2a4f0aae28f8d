/*
 * Formats the playing track's title by gathering the player's state into a playback context and
 * handing that, with the script, to the track itself.
 */
#include "player/external/playing_title.h"

#include "player/titleformat/info_track.h"

namespace pelorine::player::external {

bool titled_playback::playback_format_title(host::titleformat_hook*, std::string& out,
                                            const host::titleformat_object_ptr& script, host::titleformat_text_filter*,
                                            display_level) {
    // Cleared first, so that each early return below leaves it empty.
    out.clear();
    auto place = place_of_playing();
    host::track_ptr t;
    if (!get_now_playing(t)) return false;
    // Only an info_track can format with this context; a track of another type gives false, as if
    // nothing played.
    auto item = dynamic_cast<const info_track*>(t.get());
    if (!item) return false;
    titleformat::playback_info playback;
    playback.position_seconds = playback_get_position();
    playback.length_seconds = playback_get_length();
    playback.playing = true;
    playback.paused = is_paused();
    // A rate of 0 is not passed on, so the field keeps its default rather than showing 0 kbps.
    if (place.kbit_rate > 0) playback.current_bitrate_kbps = place.kbit_rate;
    titleformat::item_context context;
    // The context holds a pointer to the local `playback`, which must live until format() returns.
    context.playback = &playback;
    context.list_index = place.index;
    context.list_total = place.total;
    return item->format(out, script, context);
}

}  // namespace pelorine::player::external
