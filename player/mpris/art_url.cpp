/*
 * Keeps the picture URL of one track at a time. url_for() answers from it or starts a fetch; the
 * answer, on the worker's thread, waits in the landed fields until arrived() takes it over on the
 * main thread.
 */
#include "player/mpris/art_url.h"

#include "player/art/art_cache.h"
#include "player/mpris/mpris_values.h"

namespace pelorine::player::mpris {

art_url::art_url(event_loop& loop, std::function<void()> changed)
    : changed_(std::move(changed)), hand_off_(std::make_shared<hand_off>()), arrived_(loop, [this] { arrived(); }) {
    hand_off_->owner = this;
}

art_url::~art_url() {
    std::lock_guard lock(hand_off_->mutex);
    hand_off_->owner = nullptr;
}

std::optional<std::string> art_url::url_for(const art::track_ref& track) {
    if (!source_) return std::string();
    if (track.location == location_) return url_;
    location_ = track.location;
    url_.reset();
    source_->fetch_file(track, [h = hand_off_, location = track.location](std::filesystem::path file) {
        // Held while the owner is written to, so the destructor has to wait and no answer meets an
        // object already gone.
        std::lock_guard lock(h->mutex);
        if (!h->owner) return;
        h->owner->landed_location_ = location;
        h->owner->landed_url_ = file.empty() ? std::string() : file_url_of_path(file.string());
        h->owner->arrived_.schedule();
    });
    return std::nullopt;
}

void art_url::arrived() {
    {
        std::lock_guard lock(hand_off_->mutex);
        // An answer for a track that no longer plays is dropped; the one asked for last comes later.
        if (landed_location_ != location_) return;
        url_ = landed_url_;
    }
    if (changed_) changed_();
}

}  // namespace pelorine::player::mpris
