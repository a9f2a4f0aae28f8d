#pragma once

// A foobar_control wired to fakes of the host's player services, with helpers to see which
// requests an operation made. One rig at a time: its fake host is the process's host while it lives.

#include <functional>
#include <string>
#include <vector>

#include "control/foobar_control.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fake_player_services.h"

namespace control_tests {

using requests = std::vector<std::string>;

struct rig {
    // The player outlives the host, which releases its registrations when it goes.
    fakes::fake_player player;
    fakes::fake_host host;
    pelorine::foobar_control control;

    explicit rig(bool with_services = true) {
        if (with_services) player.register_all(host);
    }

    /// The requests that op makes, in order.
    requests run(const std::function<void(pelorine::foobar_control&)>& op) {
        player.log.clear();
        op(control);
        return player.log.lines;
    }

    /// Two playlists of three items each ("a0".."a2", "b0".."b2"); the second is active, so that an
    /// operation that picks the wrong playlist shows.
    void two_playlists() {
        auto& pl = player.playlists;
        pl.add_playlist("first", {&player.add_track("a0"), &player.add_track("a1"), &player.add_track("a2")});
        pl.add_playlist("second", {&player.add_track("b0"), &player.add_track("b1"), &player.add_track("b2")});
        pl.active = 1;
    }
};

/// One named operation of the control, for tables that run every operation.
struct operation {
    const char* name;
    std::function<void(pelorine::foobar_control&)> run;
};

/// Every operation that asks the host (all but the two fixed details), set_order_by_name included;
/// the two file operations are given "/music/x.flac".
std::vector<operation> all_operations();

}  // namespace control_tests
