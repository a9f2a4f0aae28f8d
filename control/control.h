#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorine {

/// The player as the phone protocol sees it. Times are whole seconds (signed 32-bit), the volume a
/// level byte (0 quietest to 255 full), paths UTF-8 without a scheme, playlist indices 0-based.
/// Playlist operations act on the host's active playlist. Main thread only.
class control {
public:
    virtual void fade_out() = 0;
    virtual void seek_forward(std::int32_t seconds) = 0;
    virtual void seek_backward(std::int32_t seconds) = 0;
    /// The next track; a random one when random_allowed and the last is_shuffle was true.
    virtual void next_track(bool random_allowed) = 0;
    virtual void previous_track() = 0;
    virtual void toggle_pause() = 0;
    virtual void stop() = 0;
    virtual void play_file(const std::string& path) = 0;
    virtual void resume_or_play() = 0;
    virtual std::uint32_t get_playlist_size() = 0;
    /// One title per item of the active playlist, each ending in a line feed.
    virtual std::vector<std::string> get_playlist_titles() = 0;
    /// The titles of get_playlist_titles handed to `take` one by one, in order, each valid only
    /// during its call; for a caller that needs each title once and no list of them.
    virtual void for_each_playlist_title(const std::function<void(std::string_view)>& take) {
        for (const std::string& title : get_playlist_titles()) take(title);
    }
    virtual void add_file(const std::string& path) = 0;
    virtual void play_item(std::uint32_t index) = 0;
    virtual void clear_playlist() = 0;
    virtual void set_repeat(bool on) = 0;
    virtual void set_shuffle(bool on) = 0;
    virtual void seek_to(std::int32_t seconds) = 0;
    virtual void set_stop_at_end(bool on) = 0;
    virtual void set_volume(std::uint8_t level) = 0;
    virtual std::uint8_t get_volume() = 0;
    virtual std::int32_t get_bitrate() = 0;
    virtual std::int32_t get_detail_2() = 0;
    virtual std::int32_t get_detail_3() = 0;
    virtual std::string get_now_playing_path() = 0;
    virtual std::int32_t get_position() = 0;
    virtual std::int32_t get_length() = 0;
    virtual bool is_shuffle() = 0;
    virtual bool is_repeat() = 0;
    virtual void get_now_playing_title(std::string& out) = 0;
    virtual bool is_paused() = 0;
    virtual bool is_playing() = 0;
    virtual std::uint32_t get_playing_index() = 0;

protected:
    ~control() = default;
};

}  // namespace pelorine
