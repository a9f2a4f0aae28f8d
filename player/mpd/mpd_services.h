#pragma once

#include <functional>
#include <memory>

#include "host/guid.h"
#include "host/service.h"
#include "player/mpd/mpd_client.h"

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

    void register_services(const std::function<void(const host::guid&, host::service_ptr<host::service_base>)>& add);
    /// Connects (or starts retrying).
    void start();
    /// Disconnects; the services then answer as an empty, stopped player. Idempotent.
    void shutdown();

    client& connection();

private:
    std::shared_ptr<core> core_;
};

}  // namespace pelorine::player::mpd
