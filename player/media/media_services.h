#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>

#include "host/guid.h"
#include "host/service.h"
#include "player/media/media_options.h"

namespace pelorine::player {

struct media_core;
struct media_wakeup;

/// The embedded player's services: playback control, playlist manager, location resolver and
/// title-format compiler, over one playlist store in the host's database and one mpv instance.
/// Constructed, used and shut down on the main thread; `post_to_main` must accept work from any
/// thread (mpv's wakeups arrive on mpv's own thread and are handed over through it).
class media_services {
public:
    media_services(sqlite3* db, std::function<void(std::function<void()>)> post_to_main, media_options options);
    ~media_services();
    media_services(const media_services&) = delete;
    media_services& operator=(const media_services&) = delete;

    void register_services(const std::function<void(const host::guid&, host::service_ptr<host::service_base>)>& add);
    /// Stops playback and stops using the database; idempotent. Every change was already stored
    /// when it was made, so nothing is left to write.
    void shutdown();

private:
    std::shared_ptr<media_wakeup> wakeup_;
    std::shared_ptr<media_core> core_;
    bool shut_down_ = false;
};

}  // namespace pelorine::player
