#pragma once

#include <functional>
#include <string>

#include "player/art/art_source.h"

namespace pelorine::player::mpd {

class client;

/// The pictures of MPD's songs, as MPD gives them: `readpicture` (the picture embedded in the
/// song), else `albumart` (the cover file of its folder), read in the chunks MPD sends on the
/// connection's worker thread, between the other commands, and sized for the page there. Nothing
/// is kept: MPD is asked each time (the page's 304s still cost it a read).
///
/// Threads: fetch() on the main thread; the answer runs on MPD's worker (or at once, with none,
/// when the song has no URI MPD takes, or busy when MPD is not connected).
class picture_source final : public art::art_source {
public:
    /// uri_of: MPD's URI for a track's location, empty when MPD cannot take it.
    picture_source(client& mpd, std::function<std::string(const std::string& location)> uri_of);

    void fetch(art::track_ref track, std::function<void(art::art_answer)> done) override;

private:
    client& mpd_;
    std::function<std::string(const std::string&)> uri_of_;
};

}  // namespace pelorine::player::mpd
