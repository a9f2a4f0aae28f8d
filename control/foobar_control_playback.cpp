#include <cmath>
#include <limits>

#include "control/foobar_control.h"
#include "host/core.h"
#include "host/services/playback_control.h"

namespace pelorine {
namespace {

using track_command = host::playback_control::track_command;

host::service_ptr<host::playback_control> playback() { return host::standard_api_create<host::playback_control>(); }

/// Host seconds to whole seconds, cut toward zero. Values outside the 32-bit range (and NaN, as 0)
/// saturate instead of overflowing the conversion.
std::int32_t whole_seconds(double seconds) noexcept {
    if (std::isnan(seconds)) return 0;
    if (seconds <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (seconds >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(seconds);
}

}  // namespace

namespace volume {

float level_to_db(std::uint8_t level) noexcept {
    // By the formula alone the top level would be -0.390625 dB; the phone's maximum is full volume.
    if (level == 255) return 0.0f;
    return static_cast<float>(level) * 100.0f / 256.0f - 100.0f;
}

std::uint8_t db_to_level(float db) noexcept {
    // The formula covers -100..0 dB; outside it (a host volume this control did not set) the level
    // is clamped rather than wrapped into the byte.
    if (!(db > -100.0f)) return 0;
    if (db >= 0.0f) return 255;
    return static_cast<std::uint8_t>((static_cast<double>(db) + 100.0) / 100.0 * 255.0);
}

}  // namespace volume

// Stopping at once is what the phone's "fade" has always done; the volume is not touched.
void foobar_control::fade_out() { stop(); }

void foobar_control::seek_forward(std::int32_t seconds) {
    playback()->playback_seek_delta(static_cast<double>(seconds));
}

void foobar_control::seek_backward(std::int32_t seconds) {
    playback()->playback_seek_delta(-static_cast<double>(seconds));
}

void foobar_control::next_track(bool random_allowed) {
    playback()->start(random_allowed && shuffle_cached ? track_command::rand : track_command::next, false);
}

void foobar_control::previous_track() { playback()->start(track_command::prev, false); }

void foobar_control::toggle_pause() {
    auto pc = playback();
    pc->pause(!pc->is_paused());
}

void foobar_control::stop() { playback()->stop(); }

void foobar_control::resume_or_play() {
    auto pc = playback();
    if (pc->is_paused())
        pc->pause(false);
    else
        pc->start(track_command::play, false);
}

void foobar_control::seek_to(std::int32_t seconds) {
    auto pc = playback();
    if (pc->playback_can_seek()) pc->playback_seek(static_cast<double>(seconds));
}

void foobar_control::set_stop_at_end(bool on) { playback()->set_stop_after_current(on); }

void foobar_control::set_volume(std::uint8_t level) { playback()->set_volume(volume::level_to_db(level)); }

std::uint8_t foobar_control::get_volume() { return volume::db_to_level(playback()->get_volume()); }

std::int32_t foobar_control::get_position() { return whole_seconds(playback()->playback_get_position()); }

std::int32_t foobar_control::get_length() { return whole_seconds(playback()->playback_get_length()); }

bool foobar_control::is_paused() { return playback()->is_paused(); }

bool foobar_control::is_playing() { return playback()->is_playing(); }

}  // namespace pelorine
