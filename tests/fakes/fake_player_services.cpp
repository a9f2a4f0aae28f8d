/*
 * Answers the player's service calls from plain fields that a test fills in, and writes each
 * request as a line of text to the log the fakes share. Commands change those same fields, so a
 * later query sees their effect. Handles given out wrap raw pointers to tracks and scripts kept in
 * deques, and taking or dropping a handle only moves a counter in the object. After an operation a
 * test compares the log with the lines it expects and asks held_refs whether a handle was kept.
 * The fakes stay separate: starting playback does not choose a track, and acting on a playlist
 * item does not start playback.
 */
#include "tests/fakes/fake_player_services.h"

#include <charconv>

namespace fakes {
namespace {

// to_chars without a precision writes the shortest text that reads back as the same value,
// whatever the locale, so log lines can be compared exactly: 12.5 gives "12.5".
std::string number(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A separate overload, because widening to double first would show the rounding error: 0.1f gives
// "0.1" here but "0.10000000149011612" as a double.
std::string number(float v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The marker for no index is written as a word, so expected lines need not spell out its value.
std::string index_text(std::size_t i) { return i == host::infinite_size ? "none" : std::to_string(i); }

// The address differs from run to run, so the log tells only whether there was one.
std::string pointer_text(const void* p) { return p ? "set" : "null"; }

// Quotes keep an empty mask, written as '', apart from a null one.
std::string mask_text(const char* mask) { return mask ? "'" + std::string(mask) + "'" : "null"; }

const char* command_name(host::playback_control::track_command c) {
    using tc = host::playback_control::track_command;
    switch (c) {
        case tc::default_:
            return "default";
        case tc::play:
            return "play";
        case tc::next:
            return "next";
        case tc::prev:
            return "prev";
        case tc::settrack:
            return "settrack";
        case tc::rand:
            return "rand";
        case tc::resume:
            return "resume";
    }
    // Reached only by a value outside the enumerators above.
    return "?";
}

// The cast is unchecked: each track handle passed to these fakes must point to a fake_track. A
// null handle gives a null pointer.
fake_track* as_fake(const host::track_ptr& t) { return static_cast<fake_track*>(t.get()); }

std::string labels_text(const std::vector<host::track_ptr>& items) {
    std::string s = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) s += ",";
        // An empty handle is logged as null instead of being followed.
        s += items[i] ? as_fake(items[i])->label : "null";
    }
    return s + "]";
}

}  // namespace

std::string script_text(const host::titleformat_object_ptr& script) {
    return script ? "'" + static_cast<const fake_script*>(script.get())->text + "'" : "null";
}

// fake_track

fake_track::fake_track(request_log& log, std::string label, std::string location)
    : label(std::move(label)), location{std::move(location), 0}, log_(&log) {}

// Reading the location is logged too, so a test can tell how often the code asks for it. The const
// method can do this because log_ is a pointer to a log outside the object.
const host::playable_location& fake_track::get_location() const noexcept {
    log_->add("track(" + label + ").get_location");
    return location;
}

bool fake_track::format_title(host::titleformat_hook* hook, std::string& out,
                              const host::titleformat_object_ptr& script, host::titleformat_text_filter* filter) {
    // add checks enabled as well, but by then the text would be built; testing it here spares
    // benchmarks that work on each title.
    if (log_->enabled)
        log_->add("track(" + label + ").format_title(" + script_text(script) + ",hook=" + pointer_text(hook) +
                  ",filter=" + pointer_text(filter) + ")");
    if (!script) return false;
    // The title is built in out itself, without a temporary string: script text "%title%" and
    // label "a" give "%title%/a". The hook and the filter are logged but do not affect it.
    out = static_cast<const fake_script*>(script.get())->text;
    out += '/';
    out += label;
    return true;
}

bool fake_track::get_info_locked(host::file_info& out) const {
    auto* h = dynamic_cast<fake_host*>(host::api());
    // The depth counts the lock whichever thread holds it, so it speaks for the caller only while
    // one thread uses the lock. If the current host is not a fake_host, the line says locked=0.
    bool locked = h && h->metadb_depth() > 0;
    log_->add("track(" + label + ").get_info(locked=" + (locked ? "1" : "0") + ")");
    out = info;
    return true;
}

// fake_titleformat_compiler

bool fake_titleformat_compiler::compile(host::titleformat_object_ptr& out, const char* script) {
    // A null script is logged and compiled as empty text.
    std::string text = script ? script : "";
    log_->add("compiler.compile('" + text + "')");
    // A deque leaves its elements in place when it grows at the end, so handles given out earlier
    // stay valid; a vector would move the scripts. The same text compiled twice makes two entries,
    // so compile_count counts calls.
    out = host::titleformat_object_ptr(&scripts_.emplace_back(std::move(text)));
    return true;
}

int fake_titleformat_compiler::script_refs() const {
    int n = 0;
    // Scripts are not registered with a host, so their whole count belongs to callers.
    for (const auto& s : scripts_) n += s.refs();
    return n;
}

// fake_playback_control

bool fake_playback_control::get_now_playing(host::track_ptr& out) {
    // Queries are logged like commands, so a test that compares the whole log must expect them
    // too. A test that reads the public fields directly adds no line.
    log_->add("playback.get_now_playing");
    if (!now_playing) return false;
    out = host::track_ptr(now_playing);
    return true;
}

void fake_playback_control::start(track_command command, bool start_paused) {
    // The command is only logged: now_playing stays as the test set it, even for next or prev. The
    // second argument is called start_paused so that paused below means the member.
    log_->add(std::string("playback.start(") + command_name(command) + "," + (start_paused ? "1" : "0") + ")");
    playing = true;
    paused = start_paused;
}

void fake_playback_control::stop() {
    log_->add("playback.stop");
    playing = false;
    // Cleared as well, so that a stop during a pause does not leave the player reporting paused.
    paused = false;
}

bool fake_playback_control::is_playing() {
    log_->add("playback.is_playing");
    return playing;
}

bool fake_playback_control::is_paused() {
    log_->add("playback.is_paused");
    return paused;
}

void fake_playback_control::pause(bool on) {
    log_->add(std::string("playback.pause(") + (on ? "1" : "0") + ")");
    // Leaves playing alone, so a paused track still counts as playing.
    paused = on;
}

bool fake_playback_control::get_stop_after_current() {
    log_->add("playback.get_stop_after_current");
    return stop_after_current;
}

void fake_playback_control::set_stop_after_current(bool on) {
    log_->add(std::string("playback.set_stop_after_current(") + (on ? "1" : "0") + ")");
    stop_after_current = on;
}

void fake_playback_control::set_volume(float db) {
    log_->add("playback.set_volume(" + number(db) + ")");
    volume_db = db;
}

float fake_playback_control::get_volume() {
    log_->add("playback.get_volume");
    return volume_db;
}

void fake_playback_control::playback_seek(double seconds) {
    log_->add("playback.seek(" + number(seconds) + ")");
    position = seconds;
}

void fake_playback_control::playback_seek_delta(double seconds) {
    log_->add("playback.seek_delta(" + number(seconds) + ")");
    // The sum is not limited to 0 or to length: position 10 with a delta of -15 gives -5.
    position += seconds;
}

bool fake_playback_control::playback_can_seek() {
    log_->add("playback.can_seek");
    return can_seek;
}

double fake_playback_control::playback_get_position() {
    log_->add("playback.get_position");
    return position;
}

double fake_playback_control::playback_get_length() {
    log_->add("playback.get_length");
    return length;
}

bool fake_playback_control::playback_format_title(host::titleformat_hook* hook, std::string& out,
                                                  const host::titleformat_object_ptr& script,
                                                  host::titleformat_text_filter* filter, display_level level) {
    log_->add("playback.format_title(" + script_text(script) + ",hook=" + pointer_text(hook) +
              ",filter=" + pointer_text(filter) + ",level=" + std::to_string(static_cast<int>(level)) + ")");
    if (!now_playing || !script) return false;
    // Reads the label directly instead of calling the track's format_title, which would add a
    // second line to the log for one request.
    out = static_cast<const fake_script*>(script.get())->text + "/" + now_playing->label;
    return true;
}

// fake_playlist_manager

fake_playlist_manager::fake_playlist_manager(request_log& log) : log_(&log) {}

// Test setup, so it writes no log line; create_playlist logs its request and then comes here.
std::size_t fake_playlist_manager::add_playlist(std::string name, std::vector<fake_track*> items) {
    playlist p;
    p.name = std::move(name);
    // Sized before items is moved from on the next line. selected holds one flag per item, and the
    // methods that insert or remove items must change both lists together.
    p.selected.assign(items.size(), false);
    p.items = std::move(items);
    lists.push_back(std::move(p));
    return lists.size() - 1;
}

std::vector<std::string> fake_playlist_manager::labels(std::size_t index) const {
    std::vector<std::string> out;
    // at throws std::out_of_range for an unknown playlist, so a wrong index in a test shows up at
    // once; the service calls report failure through their results instead.
    for (auto* t : lists.at(index).items) out.push_back(t->label);
    return out;
}

fake_playlist_manager::playlist* fake_playlist_manager::find(std::size_t index) {
    // The pointer leads into lists, so it must not be kept across adding or removing a playlist.
    return index < lists.size() ? &lists[index] : nullptr;
}

std::size_t fake_playlist_manager::get_playlist_count() {
    log_->add("playlists.count");
    return lists.size();
}

std::size_t fake_playlist_manager::get_active_playlist() {
    log_->add("playlists.get_active");
    return active;
}

void fake_playlist_manager::set_active_playlist(std::size_t index) {
    log_->add("playlists.set_active(" + index_text(index) + ")");
    // An unknown index is logged but leaves the active playlist as it was.
    if (find(index)) active = index;
}

bool fake_playlist_manager::playlist_get_name(std::size_t index, std::string& out) {
    log_->add("playlists.get_name(" + index_text(index) + ")");
    auto* p = find(index);
    if (!p) return false;
    out = p->name;
    return true;
}

std::size_t fake_playlist_manager::create_playlist(std::string_view name) {
    log_->add("playlists.create('" + std::string(name) + "')");
    return add_playlist(std::string(name));
}

bool fake_playlist_manager::remove_playlist(std::size_t index) {
    log_->add("playlists.remove_playlist(" + index_text(index) + ")");
    if (!find(index)) return false;
    lists.erase(lists.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

std::size_t fake_playlist_manager::playlist_get_item_count(std::size_t index) {
    log_->add("playlists.item_count(" + index_text(index) + ")");
    auto* p = find(index);
    return p ? p->items.size() : 0;
}

bool fake_playlist_manager::playlist_get_item_handle(host::track_ptr& out, std::size_t index, std::size_t item) {
    log_->add("playlists.get_item(" + index_text(index) + "," + index_text(item) + ")");
    auto* p = find(index);
    if (!p || item >= p->items.size()) return false;
    out = host::track_ptr(p->items[item]);
    return true;
}

std::vector<host::track_ptr> fake_playlist_manager::playlist_get_all_items(std::size_t index) {
    log_->add("playlists.get_all_items(" + index_text(index) + ")");
    std::vector<host::track_ptr> out;
    if (auto* p = find(index)) {
        out.reserve(p->items.size());
        // Playlists store plain pointers and hold no references; the handles made here are what
        // the caller must release.
        for (auto* t : p->items) out.emplace_back(t);
    }
    return out;
}

std::size_t fake_playlist_manager::playlist_insert_items(std::size_t index, std::size_t base,
                                                         const std::vector<host::track_ptr>& items, bool select) {
    log_->add("playlists.insert(" + index_text(index) + "," + (base == host::infinite_size ? "end" : index_text(base)) +
              "," + labels_text(items) + ",select=" + (select ? "1" : "0") + ")");
    auto* p = find(index);
    // An unknown playlist or an empty list of items changes nothing and returns the no-index
    // marker.
    if (!p || items.empty()) return host::infinite_size;
    // A base past the end is cut to the item count: base 9 in a playlist of 3 inserts at 3, and 3
    // is returned.
    std::size_t at = base > p->items.size() ? p->items.size() : base;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Adding i keeps the given order: x and y inserted at 1 into a, b give a, x, y, b.
        p->items.insert(p->items.begin() + static_cast<std::ptrdiff_t>(at + i), as_fake(items[i]));
        p->selected.insert(p->selected.begin() + static_cast<std::ptrdiff_t>(at + i), select);
    }
    return at;
}

bool fake_playlist_manager::playlist_remove_items(std::size_t index, const host::bit_array& mask) {
    auto* p = find(index);
    std::string removed = "[";
    if (p) {
        std::vector<fake_track*> kept;
        std::vector<bool> kept_selected;
        for (std::size_t i = 0; i < p->items.size(); ++i) {
            if (mask.get(i)) {
                // A length above 1 means that an index already follows the bracket, so a comma is
                // due.
                if (removed.size() > 1) removed += ',';
                removed += std::to_string(i);
            } else {
                kept.push_back(p->items[i]);
                kept_selected.push_back(p->selected[i]);
            }
        }
        p->items = std::move(kept);
        p->selected = std::move(kept_selected);
    }
    // Logged after the work, since the line lists the indexes found in the mask: bits 0 and 2 on
    // a, b, c give [0,2] and keep b. An unknown playlist gives [].
    log_->add("playlists.remove(" + index_text(index) + "," + removed + "])");
    // True tells that the playlist exists, even if the mask picked no item.
    return p != nullptr;
}

void fake_playlist_manager::playlist_set_selection(std::size_t index, const host::bit_array& mask) {
    log_->add("playlists.set_selection(" + index_text(index) + ")");
    // Replaces the whole selection: an item whose bit is not set loses its mark.
    if (auto* p = find(index))
        for (std::size_t i = 0; i < p->selected.size(); ++i) p->selected[i] = mask.get(i);
}

bool fake_playlist_manager::playlist_is_item_selected(std::size_t index, std::size_t item) {
    log_->add("playlists.is_selected(" + index_text(index) + "," + index_text(item) + ")");
    auto* p = find(index);
    return p && item < p->selected.size() && p->selected[item];
}

void fake_playlist_manager::playlist_set_focus_item(std::size_t index, std::size_t item) {
    log_->add("playlists.set_focus(" + index_text(index) + "," + index_text(item) + ")");
    // An item past the end leaves the focus where it was.
    if (auto* p = find(index); p && item < p->items.size()) p->focus = item;
}

std::size_t fake_playlist_manager::playlist_get_focus_item(std::size_t index) {
    log_->add("playlists.get_focus(" + index_text(index) + ")");
    auto* p = find(index);
    return p ? p->focus : host::infinite_size;
}

bool fake_playlist_manager::playlist_execute_default_action(std::size_t index, std::size_t item) {
    log_->add("playlists.default_action(" + index_text(index) + "," + index_text(item) + ")");
    auto* p = find(index);
    if (!p || item >= p->items.size()) return false;
    // Records the location for get_playing_item_location only; the playback fake's playing flag
    // and now_playing do not change.
    playing = {index, item};
    return true;
}

bool fake_playlist_manager::get_playing_item_location(std::size_t* index, std::size_t* item) {
    // Both outputs are written even when nothing plays, so neither pointer may be null.
    log_->add("playlists.playing_location");
    *index = playing ? playing->first : host::infinite_size;
    *item = playing ? playing->second : host::infinite_size;
    return playing.has_value();
}

std::size_t fake_playlist_manager::playback_order_get_count() {
    log_->add("playlists.order_count");
    return orders.size();
}

const char* fake_playlist_manager::playback_order_get_name(std::size_t index) {
    log_->add("playlists.order_name(" + index_text(index) + ")");
    // The pointer leads into the stored string, so it holds only until orders or that name
    // changes.
    return index < orders.size() ? orders[index].c_str() : nullptr;
}

std::size_t fake_playlist_manager::playback_order_get_active() {
    log_->add("playlists.order_active");
    return active_order;
}

void fake_playlist_manager::playback_order_set_active(std::size_t index) {
    log_->add("playlists.set_order(" + index_text(index) + ")");
    if (index < orders.size()) active_order = index;
}

// fake_location_resolver

bool fake_location_resolver::process_locations(const std::vector<std::string>& locations,
                                               std::vector<host::track_ptr>& out, bool filter,
                                               const char* restrict_mask, const char* exclude_mask, HWND parent) {
    std::string list = "[";
    for (std::size_t i = 0; i < locations.size(); ++i) list += (i ? "," : "") + locations[i];
    log_->add("resolver.process(" + list + "],filter=" + (filter ? "1" : "0") +
              ",restrict=" + mask_text(restrict_mask) + ",exclude=" + mask_text(exclude_mask) +
              ",parent=" + pointer_text(parent) + ")");
    bool any = false;
    // Items are appended to out in the order of the locations, after whatever it already holds.
    // With results for "a" alone, the request "x", "a" skips "x", adds the items of "a" and
    // returns true. The filter flag and the masks are logged but drop nothing.
    for (const auto& location : locations) {
        auto it = results.find(location);
        if (it == results.end()) continue;
        // Set for a listed location even if its list of items is empty.
        any = true;
        for (auto* t : it->second) out.emplace_back(t);
    }
    return any;
}

// fake_player

fake_player::fake_player() = default;

fake_track& fake_player::add_track(const std::string& label, std::optional<std::string> path) {
    std::string location = "file://" + (path ? *path : "/music/" + label + ".flac");
    // The deque keeps earlier tracks in place, so the returned reference and the pointers stored
    // in playlists stay valid as more are added.
    return tracks_.emplace_back(log, label, std::move(location));
}

void fake_player::register_all(fake_host& host) {
    // register_one also notes the registration in the fake, which lets extra_refs subtract the
    // host's own reference.
    register_one(host, playback);
    register_one(host, playlists);
    register_one(host, resolver);
    register_one(host, compiler);
}

int fake_player::held_refs() const {
    // Ask while the host still holds its registrations: their references go with the host, but the
    // noted count stays. One kept track handle and one kept script handle give 2.
    int n = playback.extra_refs() + playlists.extra_refs() + resolver.extra_refs() + compiler.extra_refs() +
            compiler.script_refs();
    for (const auto& t : tracks_) n += t.refs();
    return n;
}

}  // namespace fakes
