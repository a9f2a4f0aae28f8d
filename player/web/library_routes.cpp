// The library's routes of the web interface: its state, artists, albums, genres, tracks and
// search. They read the library's own index on the server's thread (the index has a reader of
// its own and never waits for a scan), so they never wait for the main thread.

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "host/utf8.h"
#include "player/library/library_source.h"
#include "player/library/music_library.h"
#include "player/web/byte_names.h"
#include "player/web/guarded_server.h"
#include "player/web/http_json.h"
#include "player/web/web_server.h"

namespace pelorine::player::web {
namespace {

using nlohmann::json;

constexpr std::size_t max_rows = 1000;
constexpr std::size_t default_rows = 100;

json track_json(const library::track_row& t) {
    auto j = json{{"path", host::valid_utf8(t.path)},
                  {"name", t.name},
                  {"title", t.title},
                  {"artist", t.artist},
                  {"album_artist", t.album_artist},
                  {"album", t.album},
                  {"track", t.track},
                  {"disc", t.disc},
                  {"date", t.date},
                  {"genre", t.genre},
                  {"composer", t.composer},
                  {"length", t.length},
                  {"picture", t.picture}};
    // The exact form that the add route takes back, for a path that is not UTF-8.
    if (!host::is_valid_utf8(t.path)) j["path_bytes"] = exact_name(t.path);
    return j;
}

/// The offset and count of a paged request; answers 400 and gives nothing when they are wrong.
std::optional<std::pair<std::size_t, std::size_t>> paging(const httplib::Request& req, httplib::Response& res) {
    std::size_t offset = 0, count = default_rows;
    if (req.has_param("offset")) {
        auto n = number_of<std::size_t>(req.get_param_value("offset"));
        if (!n) {
            send_error(res, 400, "offset must be a whole number");
            return std::nullopt;
        }
        offset = *n;
    }
    if (req.has_param("count")) {
        auto n = number_of<std::size_t>(req.get_param_value("count"));
        if (!n || *n > max_rows) {
            send_error(res, 400, "count must be 0 to 1000");
            return std::nullopt;
        }
        count = *n;
    }
    return std::pair{offset, count};
}

std::optional<std::string_view> param(const httplib::Request& req, const char* name) {
    if (!req.has_param(name)) return std::nullopt;
    // The value lives in the request, which outlives the answer.
    auto it = req.params.find(name);
    return std::string_view(it->second);
}

}  // namespace

json library_status_json(const library::library_status& s) {
    return json{{"state", s.state},       {"files", s.files},         {"to_read", s.to_read},
                {"read", s.read},         {"tag_reads", s.tag_reads}, {"watched_folders", s.watched_folders},
                {"rescan_timer", s.timer}};
}

void web_server::add_library_routes(httplib::Server& s) {
    auto* lib = library_;

    /// Answers a page of rows as {"total", "offset", field: [...]}, or 503 while the source
    /// cannot answer.
    auto answer = [](httplib::Response& res, std::size_t offset, const char* field, auto page, auto row_json) {
        if (!page) return send_error(res, 503, "the library is not ready");
        json rows = json::array();
        for (auto& r : page->rows) rows.push_back(row_json(r));
        send_json(res, json{{"total", page->total}, {"offset", offset}, {field, std::move(rows)}});
    };
    auto artist_json = [](const library::artist_row& a) {
        return json{{"name", a.name}, {"albums", a.albums}, {"tracks", a.tracks}};
    };
    auto album_json = [](const library::album_row& a) {
        return json{{"name", a.name},     {"artist", a.artist}, {"date", a.date},
                    {"tracks", a.tracks}, {"length", a.length}, {"first_path", host::valid_utf8(a.first_path)}};
    };
    auto genre_json = [](const library::genre_row& g) { return json{{"name", g.name}, {"tracks", g.tracks}}; };

    s.Get("/api/library", [lib](const httplib::Request&, httplib::Response& res) {
        if (!lib) return send_json(res, library_status_json({}));
        auto out = library_status_json(lib->status());
        if (auto totals = lib->totals()) {
            out["artists"] = totals->first;
            out["albums"] = totals->second;
        }
        send_json(res, out);
    });

    s.Get("/api/library/artists", [lib, answer, artist_json](const httplib::Request& req, httplib::Response& res) {
        auto p = paging(req, res);
        if (!p) return;
        answer(res, p->first, "artists", lib ? lib->artists(p->first, p->second) : std::nullopt, artist_json);
    });

    s.Get("/api/library/albums", [lib, answer, album_json](const httplib::Request& req, httplib::Response& res) {
        auto p = paging(req, res);
        if (!p) return;
        // Without an artist, every album; with an empty one, those without an artist.
        const auto artist = param(req, "artist");
        answer(res, p->first, "albums", lib ? lib->albums(artist, p->first, p->second) : std::nullopt, album_json);
    });

    s.Get("/api/library/tracks", [lib, answer](const httplib::Request& req, httplib::Response& res) {
        auto p = paging(req, res);
        if (!p) return;
        auto album = param(req, "album"), artist = param(req, "artist"), genre = param(req, "genre");
        if (!album && !artist && !genre) return send_error(res, 400, "give album, artist or genre (or several)");
        answer(res, p->first, "tracks", lib ? lib->tracks(album, artist, genre, p->first, p->second) : std::nullopt,
               track_json);
    });

    s.Get("/api/library/genres", [lib, answer, genre_json](const httplib::Request& req, httplib::Response& res) {
        auto p = paging(req, res);
        if (!p) return;
        answer(res, p->first, "genres", lib ? lib->genres(p->first, p->second) : std::nullopt, genre_json);
    });

    s.Get("/api/library/search", [lib, answer](const httplib::Request& req, httplib::Response& res) {
        auto p = paging(req, res);
        if (!p) return;
        auto q = param(req, "q");
        if (!q) return send_error(res, 400, "give q, the words to look for");
        if (q->size() > 1000) return send_error(res, 400, "q is too long");
        answer(res, p->first, "tracks", lib ? lib->search(*q, p->first, p->second) : std::nullopt, track_json);
    });
}

void web_server::library_changed() {
    if (library_) hub_.publish("library", json_text(library_status_json(library_->status())));
}

}  // namespace pelorine::player::web
