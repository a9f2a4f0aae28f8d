#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "player/art/art_source.h"
#include "player/runtime/event_loop.h"
#include "player/runtime/loop_events.h"

namespace pelorine::player::art {
class art_cache;
}  // namespace pelorine::player::art

namespace pelorine::player::mpris {

/// The mpris:artUrl of the playing track: a file URL of its picture, written by the art worker
/// into the profile's cache. Asked for when a track is new to it; until the answer comes the track
/// has none, and `changed` runs (on the main thread) once it does, so that the Metadata is told again.
///
/// Threads: main thread only; the worker's answers come through a hand-off of its own, which the
/// destructor closes, so an answer after it lands nowhere.
class art_url {
public:
    art_url(event_loop& loop, std::function<void()> changed);
    ~art_url();
    art_url(const art_url&) = delete;
    art_url& operator=(const art_url&) = delete;

    /// Where pictures come from; null (the default): no track has one. It must outlive this.
    void set_source(art::art_cache* source) { source_ = source; }

    /// The URL for this track when known (empty: it has no picture); nothing while it is asked for.
    std::optional<std::string> url_for(const art::track_ref& track);

private:
    /// What the worker's answer lands in; owner is cleared by the destructor.
    struct hand_off {
        std::mutex mutex;
        art_url* owner = nullptr;
    };
    void arrived();

    std::function<void()> changed_;
    art::art_cache* source_ = nullptr;
    std::shared_ptr<hand_off> hand_off_;
    /// The track asked about last, and its URL once known.
    std::string location_;
    std::optional<std::string> url_;
    /// Written by the worker under hand_off_->mutex, read on the main thread under it.
    std::string landed_location_;
    std::string landed_url_;
    defer_event arrived_;
};

}  // namespace pelorine::player::mpris
