// The library's routes of the web interface: its state, artists, albums, genres, tracks and
// search. They read the library's own index on the server's thread (the index has a reader of
// its own and never waits for a scan), so they never wait for the main thread.

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "host/utf8.h"
#include "player/library/music_library.h"
#include "player/web/http_json.h"
#include "player/web/web_server.h"

namespace pelorine::player::web {
namespace {

using library::library_db;
using nlohmann::json;

constexpr std::size_t max_rows = 1000;
constexpr std::size_t default_rows = 100;

/// Text for JSON: bytes that are not UTF-8 become U+FFFD.
std::string text(std::string_view s) {
    if (host::is_valid_utf8(s)) return std::string(s);
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = host::decode_utf8(s, i);
        host::append_utf8(out, c.code);
        i += c.size;
    }
    return out;
}

json track_json(const library::track_row& t) {
    return json{{"path", text(t.path)},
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
                {"length", t.length}};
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

void web_server::add_library_routes() {
    auto& s = *server_;
    auto* lib = library_;

    // Runs a query on the index; 503 while there is none.
    auto with_index = [lib](httplib::Response& res, const std::function<json(library_db&)>& query) {
        json out;
        if (!lib || !lib->read([&](library_db& db) { out = query(db); }))
            return send_error(res, 503, "the library is not ready");
        send_json(res, out);
    };

    s.Get("/api/library", [lib](const httplib::Request&, httplib::Response& res) {
        if (!lib) return send_json(res, library_status_json({}));
        auto out = library_status_json(lib->status());
        lib->read([&](library_db& db) {
            out["artists"] = db.artists(0, 0).total;
            out["albums"] = db.albums("", 0, 0).total;
        });
        send_json(res, out);
    });

    s.Get("/api/library/artists", [with_index](const httplib::Request& req, httplib::Response& res) {
        auto p = paging(req, res);
        if (!p) return;
        with_index(res, [&](library_db& db) {
            auto page = db.artists(p->first, p->second);
            json rows = json::array();
            for (auto& a : page.rows) rows.push_back({{"name", a.name}, {"albums", a.albums}, {"tracks", a.tracks}});
            return json{{"total", page.total}, {"offset", p->first}, {"artists", std::move(rows)}};
        });
    });

    s.Get("/api/library/albums", [with_index](const httplib::Request& req, httplib::Response& res) {
        auto p = paging(req, res);
        if (!p) return;
        const auto artist = param(req, "artist").value_or("");
        with_index(res, [&](library_db& db) {
            auto page = db.albums(artist, p->first, p->second);
            json rows = json::array();
            for (auto& a : page.rows)
                rows.push_back({{"name", a.name},
                                {"artist", a.artist},
                                {"date", a.date},
                                {"tracks", a.tracks},
                                {"length", a.length},
                                {"first_path", text(a.first_path)}});
            return json{{"total", page.total}, {"offset", p->first}, {"albums", std::move(rows)}};
        });
    });

    s.Get("/api/library/tracks", [with_index](const httplib::Request& req, httplib::Response& res) {
        auto p = paging(req, res);
        if (!p) return;
        auto album = param(req, "album"), artist = param(req, "artist"), genre = param(req, "genre");
        if (!album && !artist && !genre) return send_error(res, 400, "give album, artist or genre (or several)");
        with_index(res, [&](library_db& db) {
            auto page = db.tracks(album, artist, genre, p->first, p->second);
            json rows = json::array();
            for (auto& t : page.rows) rows.push_back(track_json(t));
            return json{{"total", page.total}, {"offset", p->first}, {"tracks", std::move(rows)}};
        });
    });

    s.Get("/api/library/genres", [with_index](const httplib::Request& req, httplib::Response& res) {
        auto p = paging(req, res);
        if (!p) return;
        with_index(res, [&](library_db& db) {
            auto page = db.genres(p->first, p->second);
            json rows = json::array();
            for (auto& g : page.rows) rows.push_back({{"name", g.name}, {"tracks", g.tracks}});
            return json{{"total", page.total}, {"offset", p->first}, {"genres", std::move(rows)}};
        });
    });

    s.Get("/api/library/search", [with_index](const httplib::Request& req, httplib::Response& res) {
        auto p = paging(req, res);
        if (!p) return;
        auto q = param(req, "q");
        if (!q) return send_error(res, 400, "give q, the words to look for");
        if (q->size() > 1000) return send_error(res, 400, "q is too long");
        with_index(res, [&](library_db& db) {
            auto page = db.search(*q, p->first, p->second);
            json rows = json::array();
            for (auto& t : page.rows) rows.push_back(track_json(t));
            return json{{"total", page.total}, {"offset", p->first}, {"tracks", std::move(rows)}};
        });
    });
}

void web_server::library_changed() {
    if (library_) hub_.publish("library", library_status_json(library_->status()).dump());
}

}  // namespace pelorine::player::web
