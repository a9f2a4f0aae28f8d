#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>

#include "host/guid.h"
#include "host/service.h"
#include "player/media/media_options.h"
#include "player/runtime/play_failures.h"

namespace pelorine::player {

struct media_core;
struct media_wakeup;
class add_queue;

/// The embedded player's services: playback control, playlist manager, location resolver and
/// title-format compiler, over one playlist store in the host's database and one mpv instance.
/// Constructed, used and shut down on the main thread; `post_to_main` must accept work from any
/// thread (mpv's wakeups arrive on mpv's own thread and are handed over through it).
///
/// With `run_main_until` (run the main loop, nested, until a condition holds; false when the loop
/// is told to quit), adds resolve on a worker and land through `post_to_main`, and the playlist
/// services let them land before they answer; without it, adds resolve at once.
class media_services {
public:
    using run_main_until_fn = std::function<bool(const std::function<bool()>&)>;

    media_services(sqlite3* db, std::function<void(std::function<void()>)> post_to_main, media_options options,
                   run_main_until_fn run_main_until = {});
    ~media_services();
    media_services(const media_services&) = delete;
    media_services& operator=(const media_services&) = delete;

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
    std::shared_ptr<media_wakeup> wakeup_;
    std::shared_ptr<media_core> core_;
    bool shut_down_ = false;
};

}  // namespace pelorine::player
