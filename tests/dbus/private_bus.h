#pragma once

// A message bus of the test's own: a dbus-daemon started on a socket in a temporary folder, with a
// policy that lets every connection own any name and call anything, so that a test can play the
// system bus (BlueZ and all) without touching the machine's buses.

#include <memory>
#include <string>

#include "player/dbus/bus.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace dbus_tests {

class private_bus {
public:
    /// Starts the daemon and waits until it listens; throws when it does not start.
    private_bus();
    /// Stops the daemon.
    ~private_bus();
    private_bus(const private_bus&) = delete;
    private_bus& operator=(const private_bus&) = delete;

    /// "unix:path=...", for DBUS_SYSTEM_BUS_ADDRESS or DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }
    /// A client connection to the bus; throws with the reason when there is none.
    pelorine::player::dbus::unique_bus connect() const { return connect_to(address_); }
    static pelorine::player::dbus::unique_bus connect_to(const std::string& address);
    /// Ends the daemon (as a crash or a restart of the bus would); every connection is lost.
    void stop();

private:
    test_support::temp_dir dir_{"bus"};
    std::string address_;
    std::unique_ptr<test_support::child_process> daemon_;
};

}  // namespace dbus_tests
