/*
 * Answers playback and playlist calls by forwarding them to the core's media and lists. Methods
 * that take or return a playlist's items first wait for adds asked earlier, so indexes and counts
 * include them. That wait may run the main loop nested, and other handlers can change the core
 * before the call goes on. Item reads, selection and focus also wait for the store's writes, while
 * item changes and starting playback wait for the adds alone. Transport state, volume, names and
 * playback orders are answered without waiting.
 */
#include "player/embedded/control_services.h"

#include "player/embedded/add_queue.h"
#include "player/embedded/media_core.h"
#include "player/embedded/media_track.h"

namespace pelorine::player {

// Without an add queue there is nothing to wait for and calls go straight to the core. Inside an
// add's completion the queue returns at once, so a completion may use these services.
void playback_control_service::wait_for_adds(bool and_written) {
    if (adds_) adds_->wait_landed(and_written);
}

void playlist_manager_service::wait_for_adds(bool and_written) {
    if (adds_) adds_->wait_landed(and_written);
}

bool playback_control_service::get_now_playing(host::track_ptr& out) { return core_->media.now_playing(out); }
void playback_control_service::start(track_command command, bool paused) {
    wait_for_adds(false);  // what plays needs its items, not them stored
    core_->media.start(command, paused);
}
void playback_control_service::stop() { core_->media.stop(); }
bool playback_control_service::is_playing() { return core_->media.is_playing(); }
bool playback_control_service::is_paused() { return core_->media.is_paused(); }
void playback_control_service::pause(bool paused) { core_->media.pause(paused); }
bool playback_control_service::get_stop_after_current() { return core_->media.stop_after_current(); }
void playback_control_service::set_stop_after_current(bool on) { core_->media.set_stop_after_current(on); }
void playback_control_service::set_volume(float db) { core_->media.set_volume(db); }
float playback_control_service::get_volume() { return core_->media.volume(); }
void playback_control_service::playback_seek(double seconds) { core_->media.seek(seconds); }
void playback_control_service::playback_seek_delta(double seconds) { core_->media.seek_delta(seconds); }
bool playback_control_service::playback_can_seek() { return core_->media.can_seek(); }
double playback_control_service::playback_get_position() { return core_->media.position(); }
double playback_control_service::playback_get_length() { return core_->media.length(); }

bool playback_control_service::playback_format_title(host::titleformat_hook*, std::string& out,
                                                     const host::titleformat_object_ptr& script,
                                                     host::titleformat_text_filter*, display_level) {
    return core_->media.format_title(out, script);
}

// The count, the active index and the names below are read as they stand, even while adds are on
// their way.
std::size_t playlist_manager_service::get_playlist_count() { return core_->lists.count(); }
std::size_t playlist_manager_service::get_active_playlist() { return core_->lists.active(); }
void playlist_manager_service::set_active_playlist(std::size_t playlist) { core_->lists.set_active(playlist); }

bool playlist_manager_service::playlist_get_name(std::size_t playlist, std::string& out) {
    auto p = core_->lists.at(playlist);
    // On failure out keeps whatever the caller had in it.
    if (!p) return false;
    out = p->name;
    return true;
}

std::size_t playlist_manager_service::create_playlist(std::string_view name) { return core_->lists.create(name); }
// Adds asked before the removal run their completions first, so they still find the playlists
// numbered as they were until then.
bool playlist_manager_service::remove_playlist(std::size_t playlist) {
    wait_for_adds(false);  // a change goes behind the store's writes
    return core_->lists.remove(playlist);
}

bool playlist_manager_service::playlist_rename(std::size_t playlist, std::string_view name) {
    return core_->lists.rename(playlist, name);
}

std::size_t playlist_manager_service::playlist_get_item_count(std::size_t playlist) {
    wait_for_adds();
    // Looked up only after the wait: the nested loop may have changed or removed playlists, so a
    // result fetched earlier could be out of date.
    auto p = core_->lists.at(playlist);
    return p ? p->items.size() : 0;
}

bool playlist_manager_service::playlist_get_item_handle(host::track_ptr& out, std::size_t playlist, std::size_t item) {
    wait_for_adds();
    auto p = core_->lists.at(playlist);
    // The index is checked against the list after the adds have landed: with 3 items and 2 more on
    // their way, item 4 is valid here.
    if (!p || item >= p->items.size()) return false;
    out = p->items[item];
    return true;
}

// The caller gets its own vector, so later changes to the playlist do not alter it; a playlist
// that does not exist gives an empty one, the same as a playlist without items.
std::vector<host::track_ptr> playlist_manager_service::playlist_get_all_items(std::size_t playlist) {
    wait_for_adds();
    auto p = core_->lists.at(playlist);
    return p ? p->items : std::vector<host::track_ptr>{};
}

void playlist_manager_service::playlist_format_titles(std::size_t playlist, const host::titleformat_object_ptr& script,
                                                      const std::function<void(std::string_view)>& take) {
    wait_for_adds();
    // For a playlist that does not exist, take is not called and the caller gets no other sign.
    if (auto p = core_->lists.at(playlist)) format_titles(p->items, script, take);
}

// The base counts from the list with earlier adds in it: with 10 items and 5 on their way, a base
// of 15 means the end, which it would not before they land.
std::size_t playlist_manager_service::playlist_insert_items(std::size_t playlist, std::size_t base,
                                                            const std::vector<host::track_ptr>& items, bool select) {
    wait_for_adds(false);  // a change goes behind the store's writes
    return core_->lists.insert(playlist, base, items, select);
}

// Both the source indexes and the target are applied to the list as it is after the wait.
bool playlist_manager_service::playlist_move_items(std::size_t playlist, const std::vector<std::size_t>& from,
                                                   std::size_t to) {
    wait_for_adds(false);  // a change goes behind the store's writes
    return core_->lists.move_items(playlist, from, to);
}

// The mask is matched to items by position, so adds still on their way have to land before it is
// applied.
bool playlist_manager_service::playlist_remove_items(std::size_t playlist, const host::bit_array& mask) {
    wait_for_adds(false);  // a change goes behind the store's writes
    return core_->lists.remove_items(playlist, mask);
}

void playlist_manager_service::playlist_set_selection(std::size_t playlist, const host::bit_array& mask) {
    wait_for_adds();
    core_->lists.set_selection(playlist, mask);
}

bool playlist_manager_service::playlist_is_item_selected(std::size_t playlist, std::size_t item) {
    wait_for_adds();
    auto p = core_->lists.at(playlist);
    // The bounds test must come before the subscript; an item past the end counts as not selected.
    return p && item < p->selected.size() && p->selected[item];
}

void playlist_manager_service::playlist_set_focus_item(std::size_t playlist, std::size_t item) {
    wait_for_adds();
    core_->lists.set_focus(playlist, item);
}

std::size_t playlist_manager_service::playlist_get_focus_item(std::size_t playlist) {
    wait_for_adds();
    auto p = core_->lists.at(playlist);
    // infinite_size stands for a playlist that does not exist, so callers must test for it before
    // using the result as an index.
    return p ? p->focus : host::infinite_size;
}

// The item may belong to an add asked just before, so the index is handed on only once that add
// has landed.
bool playlist_manager_service::playlist_execute_default_action(std::size_t playlist, std::size_t item) {
    wait_for_adds(false);  // what plays needs its items, not them stored
    return core_->media.play_item(playlist, item);
}

bool playlist_manager_service::get_playing_item_location(std::size_t* playlist, std::size_t* index) {
    return core_->media.playing_location(playlist, index);
}

std::size_t playlist_manager_service::playback_order_get_count() { return core_->media.order_count(); }
const char* playlist_manager_service::playback_order_get_name(std::size_t index) {
    return core_->media.order_name(index);
}
std::size_t playlist_manager_service::playback_order_get_active() { return core_->media.active_order(); }
void playlist_manager_service::playback_order_set_active(std::size_t index) { core_->media.set_order(index); }

}  // namespace pelorine::player
