#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>

#include "player/embedded/player.h"
#include "player/embedded/playlist_store.h"
#include "player/embedded/playlists.h"

namespace pelorine::player {

/// Everything the media services share: the store, the playlists and the player, built in that
/// order. Shared by the services, so that a service the host still holds after shut-down finds
/// a closed player and a detached store rather than freed memory. Main thread.
struct media_core {
    media_core(sqlite3* db, const media_options& options, std::function<void()> wakeup, std::uint64_t seed)
        : store(db), lists(store), media(lists, store, options, std::move(wakeup), seed) {
        lists.load();
    }

    playlist_store store;
    playlist_model lists;
    player media;
};

}  // namespace pelorine::player
