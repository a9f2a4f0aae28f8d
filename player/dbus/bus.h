#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <string>

#include "host/expected.h"
#include "player/runtime/event_loop.h"
#include "player/runtime/loop_events.h"

namespace pelorine::player::dbus {

/// Which message bus to open.
enum class bus_type { system, session };

struct bus_unref {
    // No flush: a bus daemon that reads nothing must not hold up a shut-down.
    void operator()(sd_bus* b) const noexcept { sd_bus_close_unref(b); }
};
struct slot_unref {
    void operator()(sd_bus_slot* s) const noexcept { sd_bus_slot_unref(s); }
};
struct message_unref {
    void operator()(sd_bus_message* m) const noexcept { sd_bus_message_unref(m); }
};

/// A connection to a message bus, closed on destruction. An sd-bus connection belongs to one
/// thread: here the main loop's.
using unique_bus = std::unique_ptr<sd_bus, bus_unref>;
/// A registration on a bus (an object, a match, a pending call); dropping it undoes it.
using unique_slot = std::unique_ptr<sd_bus_slot, slot_unref>;
using unique_message = std::unique_ptr<sd_bus_message, message_unref>;

/// Opens the system bus (at DBUS_SYSTEM_BUS_ADDRESS when that is set, else the standard socket) or
/// the session bus (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus), as a client that has not
/// yet said hello: the hello and everything after it run on the loop once attached. The reason
/// on failure.
host::expected<unique_bus> open_bus(bus_type type);
/// The same for a bus at an explicit address ("unix:path=/run/x/bus").
host::expected<unique_bus> open_bus_at(const std::string& address);

/// The text of a negative sd-bus return value ("Connection refused").
std::string error_text(int negative_errno);

/// Drives a bus from an event loop: a watch on the bus's descriptor for the events it asks for and
/// a timer for its next time-out, both renewed after every turn. No thread of its own. Detaches on
/// destruction; the bus itself stays open and belongs to the caller.
///
/// Loop thread only. Handlers that the bus calls run inside process() on the loop thread and must
/// not throw.
class attachment {
public:
    /// Attaches bus (which must outlive this) to loop and processes what is already pending.
    attachment(event_loop& loop, sd_bus* bus);
    ~attachment();
    attachment(const attachment&) = delete;
    attachment& operator=(const attachment&) = delete;

    /// Called once, on the loop thread, when the bus connection is lost (the bus daemon went
    /// away, or it refused us); the watch and timer are gone by then. Set it before the loop runs.
    void on_closed(std::function<void()> handler) { on_closed_ = std::move(handler); }

    /// Re-reads what the bus waits for. Messages sent outside a bus handler (an async call made
    /// from a timer or a watch of someone else) call this afterwards so that a queued write or a
    /// reply's time-out is seen; inside a handler it happens by itself.
    void refresh();

    /// True while the connection is up (or still being set up).
    bool is_open() const;

private:
    void process();
    void closed();

    void turn();

    sd_bus* bus_;
    watch_event watch_;
    short watched_events_ = 0;
    timer_event timer_;
    bool closed_ = false;
    std::function<void()> on_closed_;
    /// Tells on_closed_ from the loop, not from inside this object's own call: the handler may
    /// well destroy this attachment (to open the bus again).
    defer_event tell_closed_;
};

}  // namespace pelorine::player::dbus
