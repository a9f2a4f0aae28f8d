#pragma once

// A full-size playlist in the real embedded player for the "PLST" measurements: one folder of
// tagged WAV files resolved through the host's location resolver, and its items inserted again and
// again at the end of the active playlist until it holds the wanted number of entries.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/services/location_resolver.h"
#include "tests/integration/player_rig.h"

namespace integration_bench {

/// The largest playlist that the phone can be sent.
inline constexpr std::size_t full_playlist = 65535;
/// Files in the folder that the playlist repeats.
inline constexpr std::size_t folder_files = 50;

/// Artist and title tags as a real collection has them: mostly ASCII, some accented Latin, some
/// CJK, so that the ASCII conversion has work to do.
inline std::map<std::string, std::string> tags_of(std::size_t i) {
    static const char* artists[] = {"Miles Davis",     "Bj\xC3\xB6rk",
                                    "The Beatles",     "Sigur R\xC3\xB3s",
                                    "Ennio Morricone", "\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80"};
    static const char* words[] = {"Blue", "Night", "Song", "Caf\xC3\xA9", "Return", "Of", "The", "Light"};
    std::string title = std::string(words[i % 8]) + " " + words[(i / 8) % 8] + " (Take " + std::to_string(i) + ")";
    return {{"ARTIST", artists[i % 6]}, {"TITLE", title}};
}

struct fill_report {
    double seconds = 0;
    std::size_t items = 0;
};

/// Writes the folder, resolves it once and fills the active playlist with `total` entries by
/// inserting the folder's items, a folder at a time. Main thread.
inline fill_report fill_playlist(integration::player_rig& rig, std::size_t total = full_playlist) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < folder_files; ++i)
        rig.make_wav("album/track" + std::to_string(100 + i) + ".wav", 5, 8000, 1, tags_of(i));
    std::vector<host::track_ptr> folder;
    host::standard_api_create<host::location_resolver>()->process_locations({"file://" + rig.music_folder() + "/album"},
                                                                            folder, true, "", "", nullptr);
    if (folder.size() != folder_files) throw std::runtime_error("the resolver did not find the folder's files");

    auto pm = rig.playlists();
    const std::size_t playlist = pm->get_active_playlist();
    while (pm->playlist_get_item_count(playlist) < total) {
        const std::size_t missing = total - pm->playlist_get_item_count(playlist);
        const std::vector<host::track_ptr> batch(
            folder.begin(), folder.begin() + static_cast<std::ptrdiff_t>(std::min(missing, folder.size())));
        pm->playlist_insert_items(playlist, host::infinite_size, batch, false);
    }
    fill_report report;
    report.items = pm->playlist_get_item_count(playlist);
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

/// Checks one "PLST" reply for a playlist of `entries` titles; throws when it is not one.
inline void check_reply(const fakes::bytes& reply, std::size_t entries) {
    const std::string text(reply.begin(), reply.end());
    if (text.rfind("PLSTACK", 0) != 0) throw std::runtime_error("the reply does not begin with PLSTACK");
    if (reply.size() < 13 || text.compare(text.size() - 4, 4, std::string(4, '\0')) != 0)
        throw std::runtime_error("the reply does not end with the terminator");
    if (static_cast<std::size_t>(std::count(text.begin() + 9, text.end(), '\n')) != entries)
        throw std::runtime_error("the reply does not hold one title per entry");
    if (std::any_of(text.begin() + 9, text.end() - 4, [](char c) { return c == '\0' || (c & 0x80) != 0; }))
        throw std::runtime_error("a title is not plain ASCII");
}

}  // namespace integration_bench
