#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>

#include "host/guid.h"
#include "host/service.h"
#include "player/embedded/media_options.h"
#include "player/runtime/event_loop.h"
#include "player/runtime/loop_events.h"
#include "player/runtime/play_failures.h"

namespace pelorine::player {

struct media_core;
class add_queue;

/// The embedded player's services: playback control, playlist manager, location resolver and
/// title-format compiler, over one playlist store in the host's database and one mpv instance.
/// Constructed, used and shut down on the main thread, the thread of `main`: mpv's wakeups (on
/// mpv's own thread) and the store's background writes reach it there through loop events.
///
/// With `adds_off_main`, adds resolve on a worker and land through `main`, and the playlist
/// services let them land (running `main` nested) before they answer; without it, adds resolve
/// at once.
class embedded_services {
public:
    embedded_services(sqlite3* db, event_loop& main, media_options options, bool adds_off_main = false);
    ~embedded_services();
    embedded_services(const embedded_services&) = delete;
    embedded_services& operator=(const embedded_services&) = delete;

    void register_services(const std::function<void(const host::guid&, host::service_ptr<host::service_base>)>& add);
    /// Stops playback and stops using the database; idempotent. Every change was already stored
    /// when it was made, so nothing is left to write.
    void shutdown();
    /// Called on the main thread with the playlist index and item of each track that starts
    /// playing (a start, a next, an end of track moving on per the order).
    void set_track_observer(std::function<void(std::size_t playlist, std::size_t item)> observer);
    /// Where the player keeps why tracks could not be played (until they play); null: nowhere.
    /// Must outlive the player's playback, or be unset before it goes.
    void set_failures(play_failures* failures);
    /// Where the playlists and the player tell what changed (change:: flags); none: nobody.
    void set_change_sink(std::function<void(unsigned flags)> sink);
    /// Adds on their way, or the store writing one in the background: a query now would wait.
    bool busy() const;
    /// Runs on the main thread when what made busy() hold may have ended.
    void set_idle_hook(std::function<void()> idle);
    /// Ends the add in progress and drops those queued, so that nothing waits for them: call when
    /// the main loop has ended, before the components' shut-down calls. Part of shutdown().
    void stop_adds();

private:
    std::shared_ptr<add_queue> adds_;
    /// Before core_: mpv may wake as soon as the core makes it.
    defer_event mpv_events_;
    defer_event store_wrote_;
    /// Runs when the adds and the store's background writes are all done.
    std::function<void()> idle_;
    std::shared_ptr<media_core> core_;
    bool shut_down_ = false;
};

}  // namespace pelorine::player
