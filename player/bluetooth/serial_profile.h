#pragma once

#include <functional>
#include <string>

#include "host/expected.h"
#include "host/helpers.h"
#include "player/dbus/bus.h"
#include "player/runtime/console.h"
#include "player/runtime/event_loop.h"
#include "player/runtime/loop_events.h"

namespace pelorine::player::bluetooth {

/// The host's Serial Port Profile, registered with BlueZ over the system bus: BlueZ hands each
/// phone's RFCOMM connection to it (org.bluez.Profile1.NewConnection), and the held connection is
/// the link of the port "bluetooth". One phone at a time: a second connection while one is held
/// is refused. Without BlueZ on the bus it says so once and registers when BlueZ appears. Only
/// BlueZ (the owner of org.bluez) may call the profile.
///
/// Loop thread only; the bus is driven from the loop's poll, no thread of its own.
class serial_profile {
public:
    /// The profile's object path and UUID (the Serial Port Profile's).
    static constexpr const char* object_path = "/org/pelorine/serial_port";
    static constexpr const char* uuid = "00001101-0000-1000-8000-00805f9b34fb";

    /// on_connection: a phone connected (the port's device appeared). Nothing happens on the bus
    /// until the first start().
    serial_profile(event_loop& loop, console& out, std::function<void()> on_connection);
    ~serial_profile();
    serial_profile(const serial_profile&) = delete;
    serial_profile& operator=(const serial_profile&) = delete;

    /// Connects to the system bus and registers the profile, once; later calls do nothing while
    /// the bus is up (and connect again after it was lost).
    void start();

    /// The held phone connection for the link: a descriptor of its own (a duplicate), non-blocking
    /// and close-on-exec; or the reason there is none.
    host::expected<host::unique_fd> open_link();

    /// A phone connection is held.
    bool connected() const { return phone_.valid(); }

private:
    static int on_new_connection(sd_bus_message* m, void* self, sd_bus_error* error);
    static int on_request_disconnection(sd_bus_message* m, void* self, sd_bus_error* error);
    static int on_release(sd_bus_message* m, void* self, sd_bus_error* error);
    static int on_owner_changed(sd_bus_message* m, void* self, sd_bus_error* error);
    static int on_owner_reply(sd_bus_message* m, void* self, sd_bus_error* error);
    static int on_register_reply(sd_bus_message* m, void* self, sd_bus_error* error);

    /// True when the call comes from BlueZ; else the error is filled.
    bool from_bluez(sd_bus_message* m, sd_bus_error* error) const;
    void bluez_appeared(const std::string& owner);
    void bluez_gone();
    void register_profile();
    void drop_phone(const char* line);
    void bus_closed();

    event_loop& loop_;
    console& out_;
    std::function<void()> on_connection_;

    dbus::unique_bus bus_;
    std::unique_ptr<dbus::attachment> attachment_;
    dbus::unique_slot object_slot_;
    dbus::unique_slot owner_match_;
    dbus::unique_slot pending_owner_;
    dbus::unique_slot pending_register_;
    /// BlueZ's unique name on the bus; empty while it is not there.
    std::string bluez_owner_;
    bool registered_ = false;
    /// The bus has told whether BlueZ is there (GetNameOwner answered).
    bool owner_known_ = false;
    /// The absence of BlueZ has been reported (once per absence).
    bool told_absent_ = false;
    /// Why the bus could not be reached, when it could not.
    std::string bus_error_;

    /// The phone's connection and its device's object path; watched for the phone hanging up.
    host::unique_fd phone_;
    std::string phone_device_;
    /// Declared after phone_: it stops before the descriptor closes.
    watch_event phone_watch_;
};

}  // namespace pelorine::player::bluetooth
