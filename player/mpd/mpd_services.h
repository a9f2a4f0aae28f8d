#pragma once

#include <memory>

#include "player/external/player_services.h"
#include "player/mpd/mpd_art.h"
#include "player/mpd/mpd_client.h"
#include "player/runtime/change_flags.h"

namespace pelorine::player::mpd {

struct core;

/// The host's player services over MPD: playback control, the queue as the one playlist, a
/// location resolver that turns paths into MPD URIs, and the title-format compiler. Constructed,
/// used and shut down on the main thread.
class services {
public:
    services(event_loop& loop, console& out, settings s);
    ~services();
    services(const services&) = delete;
    services& operator=(const services&) = delete;

    void register_services(const external::service_adder& add);
    /// Connects (or starts retrying).
    void start();
    /// Disconnects; the services then answer as an empty, stopped player. Idempotent.
    void shutdown();

    client& connection();
    /// The songs' pictures, through MPD; lives as long as this.
    art::art_source* art() { return art_.get(); }
    /// Raised from MPD's idle events: whatever changes MPD, whoever made it.
    change_flags& changes() { return changes_; }

private:
    change_flags changes_;
    std::shared_ptr<core> core_;
    std::unique_ptr<picture_source> art_;
};

}  // namespace pelorine::player::mpd
