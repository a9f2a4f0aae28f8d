/*
 * Assembles the Bluetooth link and the player control, with a callback that changes the title
 * format on that same player.
 */
#include <memory>

#include "component/remote_manager.h"
#include "control/foobar_control.h"
#include "link/bluetooth_connection.h"

namespace pelorine {

remote_parts host_parts() {
    remote_parts parts;
    parts.link = std::make_unique<bluetooth_connection>();
    parts.player = make_owned_control<foobar_control>();
    auto* player = static_cast<foobar_control*>(parts.player.get());
    // Captures a raw pointer, so it must not run once the control held by parts.player is gone.
    parts.set_title_format = [player](std::string_view text) { player->set_title_format(text); };
    return parts;
}

}  // namespace pelorine
