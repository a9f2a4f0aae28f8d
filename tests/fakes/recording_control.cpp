/*
 * Writes each call down as text and, for a query, returns the matching public field. The void
 * methods of the player only leave their text behind, while the getters also mark theirs as a
 * query, which is what lets actions separate the two kinds. Nothing here simulates a player, so a
 * test sets the fields itself before it runs the code that asks.
 */
#include "tests/fakes/recording_control.h"

namespace fakes {
namespace {

// Spelled out because std::to_string would turn a bool into "1" or "0".
std::string flag(bool on) { return on ? "true" : "false"; }

}  // namespace

// With recording off the call returns before anything is stored, but the caller has already built
// the text. Queries still answer from their fields.
void recording_control::record(std::string call, bool query) {
    if (!recording) return;
    calls_.push_back(std::move(call));
    is_query_.push_back(query);
}

// Returns a copy, so a list taken earlier does not change when more calls come in.
std::vector<std::string> recording_control::actions() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < calls_.size(); ++i)
        if (!is_query_[i]) out.push_back(calls_[i]);
    return out;
}

// None of these touches a scripted field. After set_volume(40), get_volume still answers whatever
// the test put in volume, and toggle_pause leaves paused as it was.
void recording_control::fade_out() { record("fade_out()"); }
void recording_control::seek_forward(std::int32_t s) { record("seek_forward(" + std::to_string(s) + ")"); }
void recording_control::seek_backward(std::int32_t s) { record("seek_backward(" + std::to_string(s) + ")"); }
void recording_control::next_track(bool r) { record("next_track(" + flag(r) + ")"); }
void recording_control::previous_track() { record("previous_track()"); }
void recording_control::toggle_pause() { record("toggle_pause()"); }
void recording_control::stop() { record("stop()"); }
// The path goes in as it is, without quotes or escaping, so an expected text must spell it the
// same way.
void recording_control::play_file(const std::string& path) { record("play_file(" + path + ")"); }
void recording_control::resume_or_play() { record("resume_or_play()"); }
void recording_control::add_file(const std::string& path) { record("add_file(" + path + ")"); }
void recording_control::play_item(std::uint32_t i) { record("play_item(" + std::to_string(i) + ")"); }
void recording_control::clear_playlist() { record("clear_playlist()"); }
void recording_control::set_repeat(bool on) { record("set_repeat(" + flag(on) + ")"); }
void recording_control::set_shuffle(bool on) { record("set_shuffle(" + flag(on) + ")"); }
void recording_control::seek_to(std::int32_t s) { record("seek_to(" + std::to_string(s) + ")"); }
void recording_control::set_stop_at_end(bool on) { record("set_stop_at_end(" + flag(on) + ")"); }
// The 8-bit level is promoted to int here, so 65 is recorded as "65" and not as the letter A.
void recording_control::set_volume(std::uint8_t v) { record("set_volume(" + std::to_string(v) + ")"); }

std::uint32_t recording_control::get_playlist_size() {
    record("get_playlist_size()", true);
    return playlist_size;
}
std::vector<std::string> recording_control::get_playlist_titles() {
    record("get_playlist_titles()", true);
    return titles;
}
std::uint8_t recording_control::get_volume() {
    record("get_volume()", true);
    return volume;
}
std::int32_t recording_control::get_bitrate() {
    record("get_bitrate()", true);
    return bitrate;
}
std::int32_t recording_control::get_detail_2() {
    record("get_detail_2()", true);
    return detail_2;
}
std::int32_t recording_control::get_detail_3() {
    record("get_detail_3()", true);
    return detail_3;
}
std::string recording_control::get_now_playing_path() {
    record("get_now_playing_path()", true);
    return now_playing_path;
}
std::int32_t recording_control::get_position() {
    record("get_position()", true);
    return position;
}
std::int32_t recording_control::get_length() {
    record("get_length()", true);
    return length;
}
bool recording_control::is_shuffle() {
    record("is_shuffle()", true);
    return shuffle;
}
bool recording_control::is_repeat() {
    record("is_repeat()", true);
    return repeat;
}
// The title replaces whatever the caller's string held and is not appended to it.
void recording_control::get_now_playing_title(std::string& out) {
    record("get_now_playing_title()", true);
    out = title;
}
bool recording_control::is_paused() {
    record("is_paused()", true);
    return paused;
}
bool recording_control::is_playing() {
    record("is_playing()", true);
    return playing;
}
std::uint32_t recording_control::get_playing_index() {
    record("get_playing_index()", true);
    return playing_index;
}

}  // namespace fakes
