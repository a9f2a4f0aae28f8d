#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/dbus/bus.h"
#include "player/mpris/art_url.h"
#include "player/runtime/change_flags.h"
#include "player/runtime/event_loop.h"

namespace host {
class track;
}  // namespace host

namespace pelorine::player::mpris {

/// The host's own player on the session bus as org.mpris.MediaPlayer2.pelorine (or, when another
/// host holds that name, org.mpris.MediaPlayer2.pelorine.instance<pid>): the Player interface with
/// its properties and signals over the host's playback control and playback orders, and TrackList
/// over the active playlist. It reads and drives the player only through the host's services, so
/// it serves whichever back end registered them. The back end's change flags say what changed; each
/// turns into the PropertiesChanged, Seeked and TrackListReplaced signals it stands for. With no
/// session bus it offers nothing and writes nothing. Main thread only.
class server {
public:
    server(event_loop& loop, change_flags& changes);
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    /// Opens the session bus, registers the objects and asks for the name; quiet when no bus.
    void start();
    void stop();

    /// The music folders setting (";"-separated native folders) that locations from the bus must
    /// lie in, as the phone's and the web's do; read at each add. Unset: every location refused.
    void set_music_folders(std::function<std::string()> music_folders) { music_folders_ = std::move(music_folders); }
    /// Checks a location from the bus ("file://" + path) against the music folders; refused ones
    /// are said on the console. Main thread.
    bool allowed(const std::string& location) const;
    /// Where the playing track's picture comes from, for its mpris:artUrl; it must outlive this.
    void set_art(art::art_cache* pictures) { art_.set_source(pictures); }
    /// The mpris:artUrl of a track: known (empty when it has none), or nothing while it is asked for.
    std::optional<std::string> art_url_of(const host::track& t);
    /// Re-reads what the bus waits for, after a reply sent outside a bus handler.
    void refresh_bus() const;

    /// Bus name asked for: the first, and the one for a second host.
    static std::string bus_name();
    static std::string instance_name();

private:
    /// Sends the signals that `flags` (change:: bits) stand for.
    void tell(unsigned flags);

    event_loop& loop_;
    change_flags& changes_;
    change_flags::subscription subscription_;
    std::function<std::string()> music_folders_;
    dbus::unique_bus bus_;
    std::unique_ptr<dbus::attachment> attachment_;
    std::vector<dbus::unique_slot> slots_;
    art_url art_;
};

}  // namespace pelorine::player::mpris
