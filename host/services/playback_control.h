#pragma once

#include <string>

#include "host/guid.h"
#include "host/service.h"
#include "host/services/track.h"

namespace host {

/// The host's player. Main thread only.
class playback_control : public service_base {
public:
    using service_type = playback_control;
    static constexpr guid class_guid = guid::make("{BF803668-2977-4C71-B9AB-5C77C338C970}");

    /// Which track a start takes.
    enum class track_command : int {
        default_ = 0,  ///< the playing playlist's focus, else the active playlist's
        play = 1,      ///< as default_, or resume when paused
        next = 2,
        prev = 3,
        settrack = 4,  ///< the track that a default action chose
        rand = 5,      ///< a random item of the playing playlist
        resume = 6,    ///< the track that played when the host last stopped
    };

    /// Display levels for formatting the now-playing title.
    enum class display_level : int { none = 0, basic = 1, titles = 2, all = 3 };

    /// The now-playing item; false and out untouched when nothing is playing.
    virtual bool get_now_playing(track_ptr& out) = 0;
    virtual void start(track_command command = track_command::play, bool paused = false) = 0;
    virtual void stop() = 0;
    virtual bool is_playing() = 0;
    virtual bool is_paused() = 0;
    virtual void pause(bool paused) = 0;

    virtual bool get_stop_after_current() = 0;
    virtual void set_stop_after_current(bool on) = 0;

    /// Volume in dB, -100 (lowest) to 0 (full), kept exactly as set.
    virtual void set_volume(float db) = 0;
    virtual float get_volume() = 0;

    /// Seconds from the start of the track.
    virtual void playback_seek(double seconds) = 0;
    /// Seconds relative to the position, either sign.
    virtual void playback_seek_delta(double seconds) = 0;
    virtual bool playback_can_seek() = 0;
    /// Seconds from the start of the track; 0 when nothing plays.
    virtual double playback_get_position() = 0;
    /// Seconds; 0 when nothing plays.
    virtual double playback_get_length() = 0;

    /// Formats the now-playing title (playback fields available). False when nothing plays; out is
    /// then left as the display level's empty form.
    virtual bool playback_format_title(titleformat_hook* hook, std::string& out, const titleformat_object_ptr& script,
                                       titleformat_text_filter* filter, display_level level) = 0;

protected:
    ~playback_control() = default;
};

}  // namespace host
