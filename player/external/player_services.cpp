/*
 * Registers a back end's three services and a newly made title-format compiler with the host,
 * through the function the caller gives.
 */
#include "player/external/player_services.h"

#include "player/titleformat/host_script.h"

namespace pelorine::player::external {

void add_player_services(const service_adder& add, host::service_ptr<host::playback_control> playback,
                         host::service_ptr<host::playlist_manager> playlists,
                         host::service_ptr<host::location_resolver> resolver) {
    // The adder takes only service_base pointers, so each service is converted first; the
    // interface's class_guid passed beside it tells which one it is.
    auto as_base = [](auto ptr) { return host::service_ptr<host::service_base>(ptr.get()); };
    add(host::playback_control::class_guid, as_base(playback));
    add(host::playlist_manager::class_guid, as_base(playlists));
    add(host::location_resolver::class_guid, as_base(resolver));
    add(host::titleformat_compiler::class_guid,
        as_base(host::service_ptr<host::titleformat_compiler>(host::make_service<titleformat_compiler_service>())));
}

}  // namespace pelorine::player::external
