#pragma once

// A control that records every call as text ("seek_to(300)", "next_track(true)", "get_volume()")
// and answers the queries from fields the test sets. Main thread, like the real control.

#include <cstdint>
#include <string>
#include <vector>

#include "control/control.h"

namespace fakes {

class recording_control final : public pelorine::control {
public:
    // Scripted answers.
    std::uint8_t volume = 0;
    std::uint32_t playlist_size = 0;
    std::vector<std::string> titles;
    std::int32_t position = 0;
    std::int32_t length = 0;
    bool playing = false;
    bool paused = false;
    bool shuffle = false;
    bool repeat = false;
    std::string title;
    std::string now_playing_path;
    std::uint32_t playing_index = 0;
    std::int32_t bitrate = 0;
    std::int32_t detail_2 = 1337;
    std::int32_t detail_3 = 2;
    /// When false, calls are not recorded (for benchmarks that call millions of times).
    bool recording = true;

    /// Every call so far, in order.
    const std::vector<std::string>& calls() const { return calls_; }
    /// The calls that are not queries (the ones that change the player), in order.
    std::vector<std::string> actions() const;
    void clear_calls() { calls_.clear(); }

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
    std::uint32_t get_playing_index() override;

private:
    void record(std::string call, bool query = false);

    std::vector<std::string> calls_;
    std::vector<bool> is_query_;
};

}  // namespace fakes
