/*
 * Builds the fixture the media tests run on: it opens a SQLite file, creates the embedded services
 * on it with a null audio output, and catches the services as they are registered. Tests then
 * drive them through raw pointers and run the loop themselves to let pending work finish.
 * Tear-down has a fixed order: shutdown, a drain of the loop, then destruction.
 */
#include "tests/embedded/embedded_testkit.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace embedded_testkit {

database::database(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("could not open " + path);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
}

database::~database() { sqlite3_close(db_); }

media_host::media_host(const std::string& db_path, bool untimed) : db(db_path) {
    pelorine::player::media_options options;
    options.audio_driver = "null";
    options.untimed = untimed;
    // Adds resolve on the worker and land through the loop, as in the host.
    media = std::make_unique<pelorine::player::embedded_services>(db.get(), loop.get(), options, true);
    media->register_services([&](const host::guid& g, host::service_ptr<host::service_base> s) {
        // Keeps a reference to the service, since the typed pointers set below are raw and own
        // nothing.
        held_.push_back(s);
        host.add_service(g, s);
        if (g == host::playback_control::class_guid) playback = static_cast<host::playback_control*>(s.get());
        if (g == host::playlist_manager::class_guid) playlists = static_cast<host::playlist_manager*>(s.get());
        if (g == host::location_resolver::class_guid) resolver = static_cast<host::location_resolver*>(s.get());
        if (g == host::titleformat_compiler::class_guid) compiler = static_cast<host::titleformat_compiler*>(s.get());
    });
}

media_host::~media_host() {
    // Shutdown comes before the drain, and the reset after it, so that callbacks still queued on
    // the loop run while the services object exists.
    media->shutdown();
    // Drains that mpv queued before it ended find nothing to do.
    loop.run_for(std::chrono::milliseconds(0));
    media.reset();
}

std::size_t media_host::add(std::size_t playlist, const std::vector<std::string>& locations, bool select) {
    std::vector<host::track_ptr> items;
    resolver->process_locations(locations, items, true, nullptr, nullptr, nullptr);
    // Counting before and after the insert reports what the playlist really gained, not how many
    // items were handed to it.
    auto before = playlists->playlist_get_item_count(playlist);
    playlists->playlist_insert_items(playlist, host::infinite_size, items, select);
    return playlists->playlist_get_item_count(playlist) - before;
}

std::size_t media_host::playing_index() {
    std::size_t p, i;
    playlists->get_playing_item_location(&p, &i);
    return i;
}

std::vector<std::string> media_host::errors() {
    std::vector<std::string> out;
    for (auto& l : host.lines())
        if (l.starts_with("ERROR : ")) out.push_back(l);
    return out;
}

}  // namespace embedded_testkit
