/*
 * Runs a dbus-daemon as a child process on a socket inside a temporary folder and opens client
 * connections to it. The constructor writes the configuration, starts the daemon and sets the
 * address last; stopping ends the child and may be repeated.
 */
#include "tests/dbus/private_bus.h"

#include <csignal>
#include <stdexcept>

namespace dbus_tests {

pelorine::player::dbus::unique_bus private_bus::connect_to(const std::string& address) {
    auto bus = pelorine::player::dbus::open_bus_at(address);
    if (!bus) throw std::runtime_error("cannot connect to the bus at " + address + ": " + bus.error());
    return std::move(*bus);
}

private_bus::private_bus() {
    const std::string socket = dir_ / "bus";
    test_support::write_file(dir_ / "bus.conf",
                             R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>custom</type>
  <listen>unix:path=)" + socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
  </policy>
</busconfig>
)");
    daemon_ = std::make_unique<test_support::child_process>(
        DBUS_DAEMON, std::vector<std::string>{"--config-file=" + (dir_ / "bus.conf"), "--nofork", "--nopidfile",
                                              "--print-address=1"});
    // The daemon prints its address to standard output once it listens, so waiting for that line
    // keeps a client from connecting before the socket exists.
    if (!daemon_->wait_for_line("unix:", std::chrono::seconds(20)))
        throw std::runtime_error("dbus-daemon did not start: " + daemon_->err_text());
    address_ = "unix:path=" + socket;
}

private_bus::~private_bus() { stop(); }

void private_bus::stop() {
    // A second call, such as the destructor's after a test ended the bus itself, finds no child
    // and does nothing.
    if (!daemon_) return;
    daemon_->signal(SIGTERM);
    daemon_->wait_exit();
    daemon_.reset();
}

}  // namespace dbus_tests
