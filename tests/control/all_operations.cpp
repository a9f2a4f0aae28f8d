/*
 * Builds a table that pairs a name with a call on the control, so that a loop can run the
 * operations without knowing their signatures. The arguments are fixed inside the lambdas and
 * results are dropped, which leaves the requests logged by the fake player as the thing to
 * compare.
 */
#include "control_rig.h"

namespace control_tests {

// The lambdas capture nothing, so an entry can be run repeatedly and against the control of any
// rig. A new operation that asks the host needs an entry here to be covered by such loops.
std::vector<operation> all_operations() {
    using c = pelorine::foobar_control;
    return {
        {"fade_out", [](c& x) { x.fade_out(); }},
        {"seek_forward", [](c& x) { x.seek_forward(5); }},
        {"seek_backward", [](c& x) { x.seek_backward(5); }},
        {"next_track", [](c& x) { x.next_track(true); }},
        {"previous_track", [](c& x) { x.previous_track(); }},
        {"toggle_pause", [](c& x) { x.toggle_pause(); }},
        {"stop", [](c& x) { x.stop(); }},
        {"play_file", [](c& x) { x.play_file("/music/x.flac"); }},
        {"resume_or_play", [](c& x) { x.resume_or_play(); }},
        {"get_playlist_size", [](c& x) { x.get_playlist_size(); }},
        {"get_playlist_titles", [](c& x) { x.get_playlist_titles(); }},
        {"add_file", [](c& x) { x.add_file("/music/x.flac"); }},
        {"play_item", [](c& x) { x.play_item(1); }},
        {"clear_playlist", [](c& x) { x.clear_playlist(); }},
        {"set_repeat", [](c& x) { x.set_repeat(true); }},
        {"set_shuffle", [](c& x) { x.set_shuffle(true); }},
        {"seek_to", [](c& x) { x.seek_to(30); }},
        {"set_stop_at_end", [](c& x) { x.set_stop_at_end(true); }},
        {"set_volume", [](c& x) { x.set_volume(128); }},
        {"get_volume", [](c& x) { x.get_volume(); }},
        {"get_bitrate", [](c& x) { x.get_bitrate(); }},
        {"get_now_playing_path", [](c& x) { x.get_now_playing_path(); }},
        {"get_position", [](c& x) { x.get_position(); }},
        {"get_length", [](c& x) { x.get_length(); }},
        {"is_shuffle", [](c& x) { x.is_shuffle(); }},
        {"is_repeat", [](c& x) { x.is_repeat(); }},
        {"get_now_playing_title",
         [](c& x) {
             // The title comes back through a reference, so the call needs a string to fill,
             // discarded afterwards.
             std::string out;
             x.get_now_playing_title(out);
         }},
        {"is_paused", [](c& x) { x.is_paused(); }},
        {"is_playing", [](c& x) { x.is_playing(); }},
        {"get_playing_index", [](c& x) { x.get_playing_index(); }},
        {"set_order_by_name", [](c& x) { x.set_order_by_name("Random"); }},
    };
}

}  // namespace control_tests
