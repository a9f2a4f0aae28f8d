#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "player/art/picture.h"

namespace pelorine::player::art {

/// A track as an art source is asked about it: its location as the player keeps it, and the file
/// it names where the player knows one.
struct track_ref {
    std::string location;
    std::string native_path;
    /// A local picture file that the player itself names for the track (an MPRIS player's
    /// artUrl): it comes first, before what the track's file holds.
    std::string picture_path = {};
};

/// How a request for a picture ended.
struct art_answer {
    enum class outcome { found, none, busy };
    outcome what = outcome::none;
    /// Set when found.
    picture_ptr image;
};

/// Where a player back end's pictures come from: the files themselves (art_cache), or the remote
/// player that has them (MPD). Thread affinity: fetch() on the main thread (art_cache's from any
/// thread), and it never waits; `done` runs once, on the source's own thread (or at once on the
/// calling thread when the source is full, stopping or cannot ask, with busy or none).
class art_source {
public:
    virtual ~art_source() = default;
    virtual void fetch(track_ref track, std::function<void(art_answer)> done) = 0;
};

/// One answer to wait for: callback() is handed to fetch() (on whichever thread asks), wait() runs on
/// the thread that waits, which is never the main thread. The callback may run after the waiter
/// gave up. Any thread.
class awaited_answer {
public:
    awaited_answer();
    std::function<void(art_answer)> callback() const;
    /// The answer, or busy when it does not come within limit.
    art_answer wait(std::chrono::milliseconds limit) const;

private:
    struct state;
    std::shared_ptr<state> state_;
};

/// Asks source and waits for its answer up to `limit`; busy when it does not come in time. For a
/// source whose fetch() may run on the calling thread (art_cache), never on the main thread.
art_answer fetch_and_wait(art_source& source, track_ref track, std::chrono::milliseconds limit);

}  // namespace pelorine::player::art
