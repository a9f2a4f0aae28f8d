// The player's routes: what plays and the transport, the volume, the playback order, the
// playlists. Every handler works on the main thread through on_main.

#include <httplib.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "host/core.h"
#include "host/services/playback_control.h"
#include "host/services/playlist_manager.h"
#include "host/services/titleformat_compiler.h"
#include "player/web/web_server.h"

namespace pelorine::player::web {
namespace {

using nlohmann::json;

void answer(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& message) {
    answer(res, json{{"error", message}}, status);
}

/// The now-playing fields through the host's title formatting.
std::string now_playing(host::playback_control& pc, const char* script) {
    host::titleformat_object_ptr object;
    host::standard_api_create<host::titleformat_compiler>()->compile(object, script);
    std::string out;
    if (!pc.playback_format_title(nullptr, out, object, nullptr, host::playback_control::display_level::all)) return {};
    return out;
}

/// The player's state; main thread.
json player_state() {
    auto pc = host::standard_api_create<host::playback_control>();
    auto pm = host::standard_api_create<host::playlist_manager>();
    json orders = json::array();
    for (std::size_t i = 0; i < pm->playback_order_get_count(); ++i) orders.push_back(pm->playback_order_get_name(i));
    const auto active_order = pm->playback_order_get_active();
    const bool playing = pc->is_playing();
    json out{{"state", !playing          ? "stopped"
                       : pc->is_paused() ? "paused"
                                         : "playing"},
             {"order", active_order < orders.size() ? orders[active_order] : json(nullptr)},
             {"orders", orders},
             {"volume_db", pc->get_volume()},
             {"position", pc->playback_get_position()},
             {"length", pc->playback_get_length()},
             {"can_seek", pc->playback_can_seek()},
             {"stop_after_current", pc->get_stop_after_current()}};
    std::size_t playlist = 0, index = 0;
    if (pm->get_playing_item_location(&playlist, &index))
        out["playing"] = {{"playlist", playlist}, {"index", index}};
    else
        out["playing"] = nullptr;
    if (playing) {
        out["track"] = {{"title", now_playing(*pc, "%title%")},
                        {"artist", now_playing(*pc, "%artist%")},
                        {"album", now_playing(*pc, "%album%")},
                        {"display", now_playing(*pc, "$if2(%artist% - %title%,%_filename_ext%)")},
                        {"path", now_playing(*pc, "%path%")}};
    } else {
        out["track"] = nullptr;
    }
    return out;
}

json playlists_state() {
    auto pm = host::standard_api_create<host::playlist_manager>();
    std::size_t playing_list = SIZE_MAX, playing_index = 0;
    if (!pm->get_playing_item_location(&playing_list, &playing_index)) playing_list = SIZE_MAX;
    const auto active = pm->get_active_playlist();
    json list = json::array();
    for (std::size_t i = 0; i < pm->get_playlist_count(); ++i) {
        std::string name;
        pm->playlist_get_name(i, name);
        list.push_back({{"index", i},
                        {"name", name},
                        {"count", pm->playlist_get_item_count(i)},
                        {"active", i == active},
                        {"playing", i == playing_list}});
    }
    return json{{"playlists", std::move(list)}};
}

std::optional<json> object_body(const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        refuse(res, 400, "the body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

/// A finite number under `name`, the body's only member.
std::optional<double> number_in(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || body.size() != 1 || !it->is_number()) return std::nullopt;
    double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

void web_server::add_player_routes() {
    auto& s = *server_;
    // Runs `act` and answers the player's state after it; 503 while the host shuts down.
    auto with_state = [this](httplib::Response& res, const std::function<void()>& act) {
        json state;
        if (!on_main([&] {
                act();
                state = player_state();
            }))
            return refuse(res, 503, "the host is shutting down");
        answer(res, state);
    };

    s.Get("/api/player", [with_state](const httplib::Request&, httplib::Response& res) { with_state(res, [] {}); });

    using host::playback_control;
    using command = playback_control::track_command;
    const std::pair<const char*, std::function<void(playback_control&)>> transport[] = {
        {"play", [](playback_control& pc) { pc.start(command::play); }},
        {"pause", [](playback_control& pc) { pc.pause(true); }},
        {"stop", [](playback_control& pc) { pc.stop(); }},
        {"next", [](playback_control& pc) { pc.start(command::next); }},
        {"previous", [](playback_control& pc) { pc.start(command::prev); }},
        {"random", [](playback_control& pc) { pc.start(command::rand); }},
    };
    for (const auto& entry : transport) {
        auto act = entry.second;
        s.Post(std::string("/api/player/") + entry.first,
               [with_state, act](const httplib::Request&, httplib::Response& res) {
                   with_state(res, [&] { act(*host::standard_api_create<playback_control>()); });
               });
    }

    s.Post("/api/player/seek", [with_state](const httplib::Request& req, httplib::Response& res) {
        auto body = object_body(req, res);
        if (!body) return;
        auto position = number_in(*body, "position");
        auto delta = number_in(*body, "delta");
        if (!position && !delta) return refuse(res, 400, "give {\"position\": SECONDS} or {\"delta\": SECONDS}");
        if (position && *position < 0) return refuse(res, 400, "a position is at least 0");
        with_state(res, [&] {
            auto pc = host::standard_api_create<playback_control>();
            if (!pc->playback_can_seek()) return;
            if (position)
                pc->playback_seek(*position);
            else
                pc->playback_seek_delta(*delta);
        });
    });

    s.Put("/api/player/volume", [with_state](const httplib::Request& req, httplib::Response& res) {
        auto body = object_body(req, res);
        if (!body) return;
        auto db = number_in(*body, "db");
        if (!db || *db < -100 || *db > 0) return refuse(res, 400, "give {\"db\": N} with N from -100 to 0");
        with_state(res, [&] { host::standard_api_create<playback_control>()->set_volume(static_cast<float>(*db)); });
    });

    s.Put("/api/player/order", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = object_body(req, res);
        if (!body) return;
        auto name = body->find("name");
        if (name == body->end() || body->size() != 1 || !name->is_string())
            return refuse(res, 400, "give {\"name\": \"...\"}, one of the playback orders");
        bool known = false;
        json state;
        if (!on_main([&] {
                auto pm = host::standard_api_create<host::playlist_manager>();
                for (std::size_t i = 0; i < pm->playback_order_get_count() && !known; ++i)
                    if (name->get<std::string>() == pm->playback_order_get_name(i)) {
                        pm->playback_order_set_active(i);
                        known = true;
                    }
                state = player_state();
            }))
            return refuse(res, 503, "the host is shutting down");
        if (!known) return refuse(res, 400, "no playback order is called " + name->get<std::string>());
        answer(res, state);
    });

    s.Get("/api/playlists", [this](const httplib::Request&, httplib::Response& res) {
        json state;
        if (!on_main([&] { state = playlists_state(); })) return refuse(res, 503, "the host is shutting down");
        answer(res, state);
    });
}

}  // namespace pelorine::player::web
