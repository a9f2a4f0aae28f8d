// The album art routes: the playing track's picture and a playlist item's. The track is found on
// the main thread; its picture comes from the back end's art source, which the request's thread
// waits for (never the main thread).

#include <httplib.h>

#include <chrono>
#include <optional>

#include "host/core.h"
#include "host/locations.h"
#include "host/services/playback_control.h"
#include "host/services/playlist_manager.h"
#include "player/art/art_source.h"
#include "player/library/library_source.h"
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
    // Finds the track on the main thread (`find` gives it, or the 404 message), asks the art source
    // there, then answers its picture with its type and validator.
    using finder = std::function<std::optional<art::track_ref>(std::string & missing)>;
    auto serve = [this](const httplib::Request& req, httplib::Response& res, const finder& find) {
        // Asked on the main thread (where MPD's source must be asked), waited for here.
        art::awaited_answer awaited;
        bool found = false, asked = false;
        std::string missing;
        if (!on_main([&] {
                auto ref = find(missing);
                found = ref.has_value();
                if (!ref || !art_) return;
                art_->fetch(std::move(*ref), awaited.callback());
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
    auto track = [serve](const httplib::Request& req, httplib::Response& res,
                         const std::function<host::track_ptr(std::string & missing)>& find) {
        serve(req, res, [&](std::string& missing) -> std::optional<art::track_ref> {
            if (auto t = find(missing)) return ref_of(*t);
            return std::nullopt;
        });
    };

    s.Get("/api/player/art", [track](const httplib::Request& req, httplib::Response& res) {
        track(req, res, [](std::string& missing) -> host::track_ptr {
            missing = "nothing is playing";
            auto playback = host::standard_api_create<host::playback_control>();
            host::track_ptr now;
            if (!playback->get_now_playing(now)) return nullptr;
            return now;
        });
    });

    s.Get(R"(/api/playlists/(\d+)/items/(\d+)/art)", [track](const httplib::Request& req, httplib::Response& res) {
        const auto i = number_of<std::size_t>(req.matches[1].str());
        const auto j = number_of<std::size_t>(req.matches[2].str());
        track(req, res, [&](std::string& missing) -> host::track_ptr {
            missing = "no item " + req.matches[2].str() + " in playlist " + req.matches[1].str();
            auto lists = host::standard_api_create<host::playlist_manager>();
            host::track_ptr t;
            if (!i || !j || *i >= lists->get_playlist_count() || *j >= lists->playlist_get_item_count(*i) ||
                !lists->playlist_get_item_handle(t, *i, *j))
                return nullptr;
            return t;
        });
    });

    // An album of the library: the picture of its first track. Only a track that the library
    // holds is looked at, so the address names no other file.
    s.Get("/api/library/art", [serve, lib = library_](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("album") || !req.has_param("artist"))
            return send_error(res, 400, "give artist and album, as the albums list names them");
        const auto album = req.get_param_value("album"), artist = req.get_param_value("artist");
        if (album.size() > 1000 || artist.size() > 1000) return send_error(res, 400, "artist or album is too long");
        // The library answers on this thread; only the art source is asked on the main thread.
        auto first = lib ? lib->tracks(album, artist, std::nullopt, 0, 1) : std::nullopt;
        std::optional<art::track_ref> ref;
        if (first && !first->rows.empty()) {
            const auto& path = first->rows.front().path;
            ref = path.starts_with('/') ? art::track_ref{"file://" + path, path} : art::track_ref{path, {}};
        }
        serve(req, res, [&](std::string& missing) {
            missing = "no album " + album + " of " + artist + " in the library";
            return ref;
        });
    });
}

}  // namespace pelorine::player::web
