// The album art routes: the playing track's picture and a playlist item's. The track is found on
// the main thread; its picture comes from the back end's art source, which the request's thread
// waits for (never the main thread).

#include <httplib.h>

#include <chrono>

#include "host/core.h"
#include "host/locations.h"
#include "host/services/playback_control.h"
#include "host/services/playlist_manager.h"
#include "player/art/art_source.h"
#include "player/titleformat/info_track.h"
#include "player/web/http_json.h"
#include "player/web/web_server.h"

namespace pelorine::player::web {
namespace {

/// Longest wait for a picture: a first read of a large one, behind a few others.
constexpr std::chrono::seconds art_wait{10};

/// What the art source is asked about a track.
art::track_ref ref_of(const host::track& t) {
    art::track_ref ref{t.get_location().path, {}};
    if (auto* i = dynamic_cast<const info_track*>(&t)) {
        ref.native_path = i->native_path();
        ref.picture_path = i->picture_path();
    } else if (auto native = host::native_path_of_location(ref.location)) {
        ref.native_path = std::move(*native);
    }
    return ref;
}

/// Whether an If-None-Match header names this entity tag (or is "*").
bool matches(const std::string& header, const std::string& quoted) {
    if (header.empty()) return false;
    std::size_t at = 0;
    while (at < header.size()) {
        auto end = header.find(',', at);
        if (end == std::string::npos) end = header.size();
        auto item = header.substr(at, end - at);
        const auto first = item.find_first_not_of(" \t");
        const auto last = item.find_last_not_of(" \t");
        item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
        if (item.rfind("W/", 0) == 0) item = item.substr(2);
        if (item == "*" || item == quoted) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

void web_server::add_art_routes(httplib::Server& s) {
    // Finds the track on the main thread (`find` gives it, or the 404 message), then answers its
    // picture with its type and validator.
    auto serve = [this](const httplib::Request& req, httplib::Response& res,
                        const std::function<host::track_ptr(std::string & missing)>& find) {
        // Asked on the main thread (where MPD's source must be asked), waited for here.
        art::awaited_answer awaited;
        bool found = false, asked = false;
        std::string missing;
        if (!on_main([&] {
                auto t = find(missing);
                found = t != nullptr;
                if (!t || !art_) return;
                art_->fetch(ref_of(*t), awaited.callback());
                asked = true;
            }))
            return send_error(res, 503, unavailable);
        if (!found) return send_error(res, 404, missing);
        if (!asked) return send_error(res, 404, "this player gives no pictures");
        auto answer = awaited.wait(art_wait);
        using outcome = art::art_answer::outcome;
        if (answer.what == outcome::busy) return send_error(res, 503, "the pictures are busy; try again");
        if (answer.what == outcome::none) return send_error(res, 404, "the track has no picture");
        const auto quoted = "\"" + answer.image->etag + "\"";
        // Kept by the browser, but asked about again each time: the playing track, or an item at
        // an index, may be another track the next time.
        res.set_header("Cache-Control", "private, no-cache");
        res.set_header("ETag", quoted);
        res.set_header("X-Content-Type-Options", "nosniff");
        if (matches(req.get_header_value("If-None-Match"), quoted)) {
            res.status = 304;
            return;
        }
        res.set_content(answer.image->bytes, answer.image->type);
    };

    s.Get("/api/player/art", [serve](const httplib::Request& req, httplib::Response& res) {
        serve(req, res, [](std::string& missing) -> host::track_ptr {
            missing = "nothing is playing";
            auto playback = host::standard_api_create<host::playback_control>();
            host::track_ptr now;
            if (!playback->get_now_playing(now)) return nullptr;
            return now;
        });
    });

    s.Get(R"(/api/playlists/(\d+)/items/(\d+)/art)", [serve](const httplib::Request& req, httplib::Response& res) {
        const auto i = number_of<std::size_t>(req.matches[1].str());
        const auto j = number_of<std::size_t>(req.matches[2].str());
        serve(req, res, [&](std::string& missing) -> host::track_ptr {
            missing = "no item " + req.matches[2].str() + " in playlist " + req.matches[1].str();
            auto lists = host::standard_api_create<host::playlist_manager>();
            host::track_ptr t;
            if (!i || !j || *i >= lists->get_playlist_count() || *j >= lists->playlist_get_item_count(*i) ||
                !lists->playlist_get_item_handle(t, *i, *j))
                return nullptr;
            return t;
        });
    });
}

}  // namespace pelorine::player::web
