#pragma once

#include <functional>
#include <memory>

#include "host/guid.h"
#include "host/service.h"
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

    void register_services(const std::function<void(const host::guid&, host::service_ptr<host::service_base>)>& add);
    void start();
    void shutdown();

private:
    std::shared_ptr<core> core_;
};

}  // namespace pelorine::player::mpris
