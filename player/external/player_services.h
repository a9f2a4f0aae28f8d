#pragma once

#include <functional>

#include "host/guid.h"
#include "host/service.h"
#include "host/services/location_resolver.h"
#include "host/services/playback_control.h"
#include "host/services/playlist_manager.h"

namespace pelorine::player::external {

/// How a back end hands one of its services to the host.
using service_adder = std::function<void(const host::guid&, host::service_ptr<host::service_base>)>;

/// Hands an external player's services to the host: its playback control, playlist manager and
/// location resolver, and the title-format compiler every back end shares. Main thread.
void add_player_services(const service_adder& add, host::service_ptr<host::playback_control> playback,
                         host::service_ptr<host::playlist_manager> playlists,
                         host::service_ptr<host::location_resolver> resolver);

}  // namespace pelorine::player::external
