#include "control/foobar_control.h"
#include "host/core.h"
#include "host/helpers.h"
#include "host/services/location_resolver.h"
#include "host/services/playlist_manager.h"
#include "host/services/titleformat_compiler.h"

namespace pelorine {
namespace {

host::service_ptr<host::playlist_manager> playlists() { return host::standard_api_create<host::playlist_manager>(); }

/// Value of std::uint32_t that the phone reads as "no index".
constexpr std::uint32_t no_index = 0xFFFFFFFF;

/// Adds the items of "file://" + path to the end of the active playlist, selected or not, and
/// with `play` plays the last item of that playlist once they are there. Nothing is asked of the
/// resolver when no playlist is active. A path that gives no item (no audio file, folder or
/// playlist file, gone since it was listed, or a name the phone's backslashes cannot spell) adds
/// nothing and plays nothing: what was playing goes on, and the console says why. The host may
/// resolve off the main thread and land the items later; its playlist manager answers later
/// requests as if they had landed.
void append_location(host::playlist_manager& pm, const std::string& path, bool select, bool play) {
    std::size_t playlist = pm.get_active_playlist();
    if (playlist == host::infinite_size) return;
    auto resolver = host::standard_api_create<host::location_resolver>();
    resolver->process_locations_async(
        {"file://" + path}, true, "", "", [playlist, select, play, path](bool ok, std::vector<host::track_ptr> items) {
            if (!ok || items.empty()) {
                host::console::error(std::string(play ? "PLAY" : "LADD") + " added nothing: " + host::printable(path) +
                                     " is no audio file, folder with audio files or playlist file" +
                                     (play ? "; playback unchanged" : ""));
                return;
            }
            auto pm = playlists();
            pm->playlist_insert_items(playlist, host::infinite_size, items, select);
            if (!play) return;
            std::size_t count = pm->playlist_get_item_count(playlist);
            if (count >= 1) pm->playlist_execute_default_action(playlist, count - 1);
        });
}

}  // namespace

std::uint32_t foobar_control::get_playlist_size() {
    auto pm = playlists();
    std::size_t playlist = pm->get_active_playlist();
    if (playlist == host::infinite_size) return 0;
    return static_cast<std::uint32_t>(pm->playlist_get_item_count(playlist));
}

std::vector<std::string> foobar_control::get_playlist_titles() {
    std::vector<std::string> titles;
    for_each_playlist_title([&](std::string_view title) { titles.emplace_back(title); });
    return titles;
}

void foobar_control::for_each_playlist_title(const std::function<void(std::string_view)>& take) {
    auto pm = playlists();
    std::size_t playlist = pm->get_active_playlist();
    if (playlist == host::infinite_size) return;
    // One host call and one compilation per call: a playlist of tens of thousands of items must
    // not pay a host call and a compilation per item.
    host::titleformat_object_ptr script;
    host::standard_api_create<host::titleformat_compiler>()->compile(script, title_format.c_str());
    std::string line;  // one buffer for every title: its room is taken once
    pm->playlist_format_titles(playlist, script, [&](std::string_view title) {
        line.assign(title);
        line.push_back('\n');
        take(line);
    });
}

void foobar_control::add_file(const std::string& path) { append_location(*playlists(), path, false, false); }

void foobar_control::play_file(const std::string& path) { append_location(*playlists(), path, true, true); }

void foobar_control::play_item(std::uint32_t index) {
    auto pm = playlists();
    std::size_t playlist = pm->get_active_playlist();
    if (playlist == host::infinite_size) return;
    // The index goes to the host unchecked; the host ignores one that names no item.
    pm->playlist_set_focus_item(playlist, index);
    pm->playlist_execute_default_action(playlist, index);
}

void foobar_control::clear_playlist() {
    auto pm = playlists();
    std::size_t playlist = pm->get_active_playlist();
    if (playlist == host::infinite_size) return;
    pm->playlist_remove_items(playlist, host::bit_array_true());
}

std::uint32_t foobar_control::get_playing_index() {
    std::size_t playlist = host::infinite_size;
    std::size_t index = host::infinite_size;
    if (!playlists()->get_playing_item_location(&playlist, &index)) return no_index;
    return static_cast<std::uint32_t>(index);
}

}  // namespace pelorine
