#pragma once

#include <memory>

#include "player/external/player_services.h"
#include "player/mpris/mpris_client.h"

namespace pelorine::player::mpris {

struct core;

/// The host's player services over an MPRIS player: playback control, a one-item playlist of the
/// playing track (adds open the file in the player), a location resolver for files and folders,
/// and the title-format compiler. Constructed, used and shut down on the main thread.
class services {
public:
    services(event_loop& loop, console& out, settings s);
    ~services();
    services(const services&) = delete;
    services& operator=(const services&) = delete;

    void register_services(const external::service_adder& add);
    void start();
    void shutdown();
    /// Raised as the player tells its changes.
    change_flags& changes() { return changes_; }
    /// Whether the player is followed and the reads that following starts (its track list, its
    /// Identity) have answered: each answer is told as a change of its own.
    bool settled() const;

private:
    change_flags changes_;
    std::shared_ptr<core> core_;
};

}  // namespace pelorine::player::mpris
