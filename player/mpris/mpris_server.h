#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/dbus/bus.h"
#include "player/runtime/event_loop.h"

namespace pelorine::player::mpris {

/// The host's own player on the session bus as org.mpris.MediaPlayer2.pelorine (or, when another
/// host holds that name, org.mpris.MediaPlayer2.pelorine.instance<pid>): the Player interface with
/// its properties and signals over the host's playback control and playback orders, and TrackList
/// over the active playlist. It reads and drives the player only through the host's services, so
/// it serves whichever back end registered them. Changes are noticed by comparing what the services
/// answer a few times a second and sent as PropertiesChanged and Seeked. With no session bus it
/// offers nothing and writes nothing. Main thread only.
class server {
public:
    explicit server(event_loop& loop);
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    /// Opens the session bus, registers the objects and asks for the name; quiet when no bus.
    void start();
    void stop();

    /// Bus name asked for: the first, and the one for a second host.
    static std::string bus_name();
    static std::string instance_name();

    /// What the player's properties were at the last look; compared to see what changed.
    struct snapshot {
        std::string status;
        std::string loop;
        bool shuffle = false;
        double volume = 0;
        std::string track;  // location of the playing item, with its index
        std::size_t tracks = 0;
        std::uint64_t tracks_key = 0;
        double position = 0;
        bool can_seek = false;
        bool can_next = false;
        bool can_play = false;
        std::chrono::steady_clock::time_point at{};
    };
    snapshot look() const;

private:
    void check_changes();

    event_loop& loop_;
    dbus::unique_bus bus_;
    std::unique_ptr<dbus::attachment> attachment_;
    std::vector<dbus::unique_slot> slots_;
    std::optional<event_loop::timer_id> timer_;
    std::optional<snapshot> last_;
};

}  // namespace pelorine::player::mpris
