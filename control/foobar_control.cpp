/*
 * Answers questions about the current track by asking the host's services afresh on each call, so
 * no track data is kept between calls. The one piece of state used here is the title-format text.
 * With nothing playing, the path is empty and the bitrate is 0.
 */
#include "control/foobar_control.h"

#include <cstdlib>

#include "host/core.h"
#include "host/services/file_info.h"
#include "host/services/playback_control.h"
#include "host/services/titleformat_compiler.h"

namespace pelorine {

void foobar_control::set_title_format(std::string_view text) { title_format.assign(text); }

void foobar_control::get_now_playing_title(std::string& out) {
    host::titleformat_object_ptr script;
    // Compiled on every call, so a changed format applies to the next title.
    host::standard_api_create<host::titleformat_compiler>()->compile(script, title_format.c_str());
    host::standard_api_create<host::playback_control>()->playback_format_title(
        nullptr, out, script, nullptr, host::playback_control::display_level::titles);
}

std::string foobar_control::get_now_playing_path() {
    host::track_ptr item;
    if (!host::standard_api_create<host::playback_control>()->get_now_playing(item) || !item) return {};
    return item->get_location().path;
}

std::int32_t foobar_control::get_bitrate() {
    host::track_ptr item;
    if (!host::standard_api_create<host::playback_control>()->get_now_playing(item) || !item) return 0;
    host::file_info info;
    {
        // The lock covers only the filling of the local info, which is parsed after its release.
        host::in_metadb_sync lock;
        item->get_info_locked(info);
    }
    const char* text = info.info_get("bitrate");
    if (!text) return 0;
    // Decimal as strtoll reads it (white space, sign, digits; saturating), then the low 32 bits.
    long long value = std::strtoll(text, nullptr, 10);
    // "320" gives 320, text without leading digits gives 0, and 4294967297 wraps to 1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(value)));
}

// The phone shows these two fixed numbers after the bitrate in the detailed-info reply.
std::int32_t foobar_control::get_detail_2() { return 1337; }

std::int32_t foobar_control::get_detail_3() { return 2; }

}  // namespace pelorine
