#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/expected.h"
#include "host/guid.h"
#include "host/service.h"
#include "player/runtime/change_flags.h"
#include "player/runtime/command_line.h"
#include "player/runtime/console.h"
#include "player/runtime/event_loop.h"
#include "player/runtime/play_failures.h"

struct sqlite3;

namespace pelorine::player::art {
class art_cache;
class art_source;
}  // namespace pelorine::player::art

namespace pelorine::player {

/// The player back end the command line chose, behind one face: it registers the host's player
/// services, starts once the components are loaded, and shuts down before the services go.
/// Main thread only.
class player_backend {
public:
    using add_service = std::function<void(const host::guid&, host::service_ptr<host::service_base>)>;

    virtual ~player_backend() = default;
    virtual void register_services(const add_service& add) = 0;
    /// What the player raises when it changes; observers subscribe here.
    virtual change_flags& changes() = 0;
    /// Why tracks could not be played, as far as the back end knows; null when it does not tell.
    virtual const play_failures* failures() const { return nullptr; }
    virtual void start() {}
    /// Where the music folders setting is read, for the back end's own outside callers (the
    /// desktop bus) that must keep to them as the phone does.
    virtual void set_music_folders(std::function<std::string()> /*music_folders*/) {}
    /// Where the pictures of this player's tracks come from, when it has them itself (MPD); null:
    /// from the files, by the host's own reader.
    virtual art::art_source* art() { return nullptr; }
    /// Drops adds still on their way, once the main loop has ended and nothing may wait for them.
    virtual void stop_adds() {}
    virtual void shutdown() = 0;
};

/// Makes the back end `opts.player` names; a message for the user when its options cannot be
/// used. `pictures` (which must outlive it) gives the embedded player's desktop entry its tracks'
/// pictures.
host::expected<std::unique_ptr<player_backend>> make_backend(const options& opts, event_loop& loop, console& out,
                                                             sqlite3* db, art::art_cache* pictures);

}  // namespace pelorine::player
