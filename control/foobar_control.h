#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control/control.h"

namespace pelorine {

/// The player control over the host's services (playback control, playlist manager, location
/// resolver, title-format compiler). Each operation looks up the services it needs, uses them and
/// releases them before it returns: nothing of the host is kept between operations. A failed
/// lookup throws the host's service_error, which is left to the caller.
/// Main thread only, set_title_format included.
class foobar_control final : public control {
public:
    foobar_control() = default;
    ~foobar_control() = default;
    foobar_control(const foobar_control&) = delete;
    foobar_control& operator=(const foobar_control&) = delete;

    /// The title-format script for playlist and now-playing titles; takes effect at the next title.
    void set_title_format(std::string_view text);
    /// Makes active the first playback order whose name begins with name; none matching changes
    /// nothing.
    void set_order_by_name(std::string_view name);

    void fade_out() override;
    void seek_forward(std::int32_t seconds) override;
    void seek_backward(std::int32_t seconds) override;
    void next_track(bool random_allowed) override;
    void previous_track() override;
    void toggle_pause() override;
    void stop() override;
    void play_file(const std::string& path) override;
    void resume_or_play() override;
    std::uint32_t get_playlist_size() override;
    std::vector<std::string> get_playlist_titles() override;
    void for_each_playlist_title(const std::function<void(std::string_view)>& take) override;
    void add_file(const std::string& path) override;
    void play_item(std::uint32_t index) override;
    void clear_playlist() override;
    void set_repeat(bool on) override;
    void set_shuffle(bool on) override;
    void seek_to(std::int32_t seconds) override;
    void set_stop_at_end(bool on) override;
    void set_volume(std::uint8_t level) override;
    std::uint8_t get_volume() override;
    std::int32_t get_bitrate() override;
    std::int32_t get_detail_2() override;
    std::int32_t get_detail_3() override;
    std::string get_now_playing_path() override;
    std::int32_t get_position() override;
    std::int32_t get_length() override;
    bool is_shuffle() override;
    bool is_repeat() override;
    void get_now_playing_title(std::string& out) override;
    bool is_paused() override;
    bool is_playing() override;
    /// 0xFFFFFFFF when the host reports that no playlist item is playing.
    std::uint32_t get_playing_index() override;

private:
    /// The answer of the last is_shuffle (false before the first): next_track takes a random
    /// track only while the phone last saw a shuffle order.
    bool shuffle_cached = false;
    /// UTF-8 title-format script; empty formats every title from an empty script.
    std::string title_format;
};

/// Volume conversions between the level byte (0 quietest, 255 full) and the host's decibels
/// (-100 lowest, 0 full).
namespace volume {
/// 255 is exactly 0 dB; below that level * 100 / 256 - 100, exact in single precision.
float level_to_db(std::uint8_t level) noexcept;
/// (db + 100) / 100 * 255 cut toward zero; below -100 dB (or not a number) gives 0, above 0 dB 255.
std::uint8_t db_to_level(float db) noexcept;
}  // namespace volume

}  // namespace pelorine
