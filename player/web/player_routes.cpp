// The player's routes of the web interface: transport, volume, order, playlists and their items,
// the music folder browser and the phone connection panel. Every host call runs on the main
// thread through on_main(); the file system of the browser is read on the server's thread.

#include <arpa/inet.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "host/core.h"
#include "host/locations.h"
#include "host/music_folders.h"
#include "host/services/location_resolver.h"
#include "host/services/playback_control.h"
#include "host/services/playlist_manager.h"
#include "player/runtime/system_folders.h"
#include "player/web/access.h"
#include "player/web/byte_names.h"
#include "player/web/guarded_server.h"
#include "player/web/http_json.h"
#include "player/web/player_view.h"
#include "player/web/qr_code.h"
#include "player/web/store_watch.h"
#include "player/web/web_server.h"

namespace pelorine::player::web {
namespace {

using nlohmann::json;

/// How a web add ended: status 0 with where its items went, else the error to answer.
struct add_outcome {
    int status = 0;
    std::string message;
    std::size_t first = host::infinite_size;
    std::size_t added = 0;
    /// Refusals of the database counted before the insert, and the background writes queued
    /// after it: the request's thread waits for those before it answers (see store_watch).
    std::optional<store_watch> watch;
    std::uint64_t queued = 0;
};

/// What a request thread waits on for its add: the outcome, or nothing once the add is dropped
/// (the host shuts down first). Any thread.
class pending_add {
public:
    void finish(std::optional<add_outcome> out) {
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            done_ = true;
            out_ = std::move(out);
        }
        cv_.notify_all();
    }
    std::optional<add_outcome> wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return done_; });
        return std::move(out_);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::optional<add_outcome> out_;
};

/// The add's side, held by its completion: landing tells the outcome; a completion destroyed
/// without running (the add dropped at shut-down) lets the request go with nothing.
class add_landing {
public:
    explicit add_landing(std::shared_ptr<pending_add> p) : pending_(std::move(p)) {}
    ~add_landing() { pending_->finish(std::nullopt); }
    add_landing(const add_landing&) = delete;
    add_landing& operator=(const add_landing&) = delete;
    void land(add_outcome out) { pending_->finish(std::move(out)); }

private:
    std::shared_ptr<pending_add> pending_;
};
namespace fs = std::filesystem;

constexpr std::size_t max_rows = 1000;
constexpr std::size_t max_paths = 1000;

std::optional<std::size_t> index_of(const std::string& text) { return number_of<std::size_t>(text); }

/// The value of a body that is {name: value} and nothing else, when the value is of the kind asked
/// (&json::is_string, ...); answers 400 (with usage when the body is JSON) and gives nothing otherwise.
std::optional<json> sole_field(const httplib::Request& req, httplib::Response& res, const char* name,
                               bool (json::*kind)() const noexcept, const std::string& usage) {
    auto body = json_body(req, res);
    if (!body) return std::nullopt;
    auto field = body->find(name);
    if (body->size() != 1 || field == body->end() || !((*field).*kind)()) {
        send_error(res, 400, usage);
        return std::nullopt;
    }
    return *field;
}

/// A non-negative integer of a JSON body, within limit.
std::optional<std::size_t> json_index(const json& v, std::size_t limit = host::infinite_size) {
    if (!v.is_number_integer()) return std::nullopt;
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        return n < limit ? std::optional<std::size_t>(n) : std::nullopt;
    }
    auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) >= limit) return std::nullopt;
    return static_cast<std::size_t>(n);
}

/// A path as a console line may show it: control characters become "?".
std::string printable(std::string text) {
    if (text.size() > 300) text = text.substr(0, 300) + "...";
    for (auto& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

/// The music folders that the pages may read: a folder in the kernel's file systems never is one.
std::vector<std::string> readable_roots(const std::string& music_directory) {
    auto roots = split_music_folders(music_directory);
    roots.erase(std::remove_if(roots.begin(), roots.end(), [](const std::string& r) { return is_system_folder(r); }),
                roots.end());
    return roots;
}

/// A path with its links resolved as far as it exists, without a trailing separator.
fs::path resolved(const std::string& path) {
    std::error_code ec;
    auto real = fs::weakly_canonical(fs::path(path), ec);
    if (ec) return {};
    if (!real.has_filename() && real.has_parent_path() && real != real.root_path()) real = real.parent_path();
    return real;
}

/// Whether a path from a browser may be read: inside the music folders by the same rule as the
/// phone's paths, and still inside one once its links are resolved (a link in a music folder that
/// points at "/" leads nowhere). A backslash is refused first: that rule reads it as a separator,
/// while this system's file names may hold one, so "/music\..x" would name a neighbour of the folder.
bool path_allowed(const std::string& music_directory, const std::string& path) {
    if (path.find('\\') != std::string::npos) return false;
    if (!is_inside_music_folders(music_directory, path)) return false;
    const auto real = resolved(path);
    if (real.empty()) return false;
    for (const auto& root : readable_roots(music_directory)) {
        const auto base = resolved(root);
        if (base.empty()) continue;
        if (std::mismatch(base.begin(), base.end(), real.begin(), real.end()).first == base.end()) return true;
    }
    return false;
}

enum class entry_kind { folder, audio, playlist, other };

entry_kind kind_of(const fs::directory_entry& e) {
    std::error_code ec;
    if (e.is_directory(ec)) return entry_kind::folder;
    if (!e.is_regular_file(ec)) return entry_kind::other;
    // By the rule the location resolver adds by, so that what is listed can be added.
    const auto name = e.path().filename().string();
    if (host::is_audio_file_name(name)) return entry_kind::audio;
    if (host::playlist_kind_of(name) != host::playlist_file_kind::none) return entry_kind::playlist;
    return entry_kind::other;
}

/// The first address of this machine that other machines can reach, for a host bound to all.
std::string reachable_address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string found;
    for (auto* a = list; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        if (!is_loopback(text)) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

void web_server::answer_player(httplib::Response& res, const std::function<std::optional<refusal>()>& command) {
    std::optional<refusal> refused;
    json j;
    if (!on_main([&] {
            store_watch watch;
            refused = command();
            if (auto r = watch.check(); r && !refused) {
                refused = refusal{r->status, r->message};
                // Nothing changed, but the pages show that changes are not being kept.
                view_->check();
            }
            if (refused) return;
            view_->check();
            j = view_->player_json();
        }))
        return send_error(res, 503, unavailable);
    if (refused) return send_error(res, refused->status, refused->message);
    send_json(res, j);
}

std::string web_server::phone_base() const {
    std::string host = host_;
    if (is_wildcard(host_)) {
        auto a = reachable_address();
        if (!a.empty()) host = a;
    }
    return "http://" + host + ":" + std::to_string(port_);
}

std::string web_server::pairing_url() const {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return phone_base() +
           "/pair?code=" + access_->new_pairing_code(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

std::string web_server::phone_remote_base() const {
    std::string host = https_host_;
    if (is_wildcard(https_host_)) {
        auto a = reachable_address();
        if (!a.empty()) host = a;
    }
    return "https://" + host + ":" + std::to_string(https_port_);
}

std::string web_server::remote_pairing_url() const {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return phone_remote_base() +
           "/pair?code=" + access_->new_pairing_code(std::chrono::duration_cast<std::chrono::seconds>(now).count()) +
           "&to=remote";
}

void web_server::add_player_routes(httplib::Server& s) {
    auto* view = view_.get();

    s.Get("/api/player", [this, view](const httplib::Request&, httplib::Response& res) {
        json j;
        if (!on_main([&] { j = view->player_json(); })) return send_error(res, 503, unavailable);
        send_json(res, j);
    });

    // The transport: each answers the player's state after the command.
    using command = std::function<void(host::playback_control&)>;
    using tc = host::playback_control::track_command;
    const std::pair<const char*, command> transport[] = {
        {"play", [](host::playback_control& p) { p.start(tc::play); }},
        {"pause",
         [](host::playback_control& p) {
             if (p.is_playing()) p.pause(true);
         }},
        {"stop", [](host::playback_control& p) { p.stop(); }},
        {"next", [](host::playback_control& p) { p.start(tc::next); }},
        {"previous", [](host::playback_control& p) { p.start(tc::prev); }},
        {"random", [](host::playback_control& p) { p.start(tc::rand); }},
    };
    for (const auto& entry : transport) {
        s.Post(std::string("/api/player/") + entry.first,
               [this, run = entry.second](const httplib::Request&, httplib::Response& res) {
                   answer_player(res, [&]() -> std::optional<refusal> {
                       try {
                           run(*host::standard_api_create<host::playback_control>());
                       } catch (const std::exception&) {
                           return refusal{501, "this host has no player"};
                       }
                       return std::nullopt;
                   });
               });
    }

    s.Post("/api/player/seek", [this, view](const httplib::Request& req, httplib::Response& res) {
        auto body = json_body(req, res);
        if (!body) return;
        static const char* const usage = "give {\"position\": SECONDS} or {\"delta\": SECONDS}";
        if (body->size() != 1) return send_error(res, 400, usage);
        auto pos = body->find("position");
        auto delta = body->find("delta");
        const auto& v = pos != body->end() ? *pos : delta != body->end() ? *delta : json();
        if (!v.is_number() || !std::isfinite(v.get<double>())) return send_error(res, 400, usage);
        const double seconds = v.get<double>();
        if (pos != body->end() && seconds < 0) return send_error(res, 400, "position must be 0 or more");
        answer_player(res, [&]() -> std::optional<refusal> {
            auto p = host::standard_api_create<host::playback_control>();
            if (!p->is_playing()) return refusal{409, "nothing is playing"};
            if (!p->playback_can_seek()) return refusal{409, "the playing track cannot seek"};
            if (pos != body->end())
                p->playback_seek(seconds);
            else
                p->playback_seek_delta(seconds);
            // The new state's event goes out before the position's.
            view->check();
            view->publish_position();
            return std::nullopt;
        });
    });

    s.Put("/api/player/volume", [this](const httplib::Request& req, httplib::Response& res) {
        auto db = sole_field(req, res, "db", &json::is_number, "give {\"db\": -100 to 0}");
        if (!db) return;
        const double v = db->get<double>();
        if (!(v >= -100.0 && v <= 0.0)) return send_error(res, 400, "the volume goes from -100 to 0 dB");
        answer_player(res, [&]() -> std::optional<refusal> {
            host::standard_api_create<host::playback_control>()->set_volume(static_cast<float>(v));
            return std::nullopt;
        });
    });

    s.Put("/api/player/order", [this](const httplib::Request& req, httplib::Response& res) {
        auto name = sole_field(req, res, "name", &json::is_string,
                               "give {\"name\": \"Default\"} or another playback order's name");
        if (!name) return;
        answer_player(res, [&]() -> std::optional<refusal> {
            auto lists = host::standard_api_create<host::playlist_manager>();
            bool known = false;
            for (std::size_t i = 0; i < lists->playback_order_get_count(); ++i)
                if (name->get<std::string>() == lists->playback_order_get_name(i)) {
                    lists->playback_order_set_active(i);
                    known = true;
                }
            if (!known) return refusal{400, "no playback order is named " + name->get<std::string>()};
            return std::nullopt;
        });
    });

    s.Put("/api/player/script", [this, view](const httplib::Request& req, httplib::Response& res) {
        auto script = sole_field(req, res, "script", &json::is_string,
                                 "give {\"script\": \"...\"} (empty: the phone's title format)");
        if (!script) return;
        answer_player(res, [&]() -> std::optional<refusal> {
            view->set_display_script(script->get<std::string>());
            return std::nullopt;
        });
    });

    s.Get("/api/playlists", [this, view](const httplib::Request&, httplib::Response& res) {
        json j;
        if (!on_main([&] { j = view->playlists_json(); })) return send_error(res, 503, unavailable);
        send_json(res, j);
    });

    auto name_of = [](const json& body, httplib::Response& res) -> std::optional<std::string> {
        auto name = body.find("name");
        if (body.size() != 1 || name == body.end() || !name->is_string() || name->get<std::string>().empty() ||
            name->get<std::string>().size() > 1024) {
            send_error(res, 400, "give {\"name\": \"...\"}, a name of 1 to 1024 bytes");
            return std::nullopt;
        }
        return name->get<std::string>();
    };

    s.Post("/api/playlists", [this, view, name_of](const httplib::Request& req, httplib::Response& res) {
        auto body = json_body(req, res);
        if (!body) return;
        auto name = name_of(*body, res);
        if (!name) return;
        std::size_t index = host::infinite_size;
        std::optional<store_watch::refused> not_kept;
        if (!on_main([&] {
                store_watch watch;
                index = host::standard_api_create<host::playlist_manager>()->create_playlist(*name);
                not_kept = watch.check();
                view->check();
            }))
            return send_error(res, 503, unavailable);
        if (not_kept) return send_error(res, not_kept->status, not_kept->message);
        if (index == host::infinite_size) return send_error(res, 409, "the player made no playlist");
        send_json(res, json{{"index", index}, {"name", *name}}, 201);
    });

    // An edit of the playlist the path names, on the main thread: 404 when there is no such
    // playlist, else the edit's refusal or the reply made from the playlist's index.
    using playlist_edit = std::function<std::optional<refusal>(host::playlist_manager&, std::size_t)>;
    auto edit_playlist = [this, view](const httplib::Request& req, httplib::Response& res, const playlist_edit& edit,
                                      const std::function<json(std::size_t)>& reply) {
        auto i = index_of(req.matches[1].str());
        std::optional<refusal> refused;
        std::optional<store_watch> watch;
        std::uint64_t queued = 0;
        if (!on_main([&] {
                auto lists = host::standard_api_create<host::playlist_manager>();
                watch.emplace();
                if (!i || *i >= lists->get_playlist_count())
                    refused = refusal{404, "no playlist " + req.matches[1].str()};
                else
                    refused = edit(*lists, *i);
                // A refusal of the database comes first: the edit's own answer may follow from it.
                if (auto r = watch->check()) refused = refusal{r->status, r->message};
                queued = watch->queued();
                view->check();
            }))
            return send_error(res, 503, unavailable);
        // A large add is written beside the main loop: it is answered once it is stored.
        if (!refused)
            if (auto r = watch->settle(queued)) refused = refusal{r->status, r->message};
        if (refused) return send_error(res, refused->status, refused->message);
        send_json(res, reply(*i));
    };

    s.Patch(R"(/api/playlists/(\d+))", [name_of, edit_playlist](const httplib::Request& req, httplib::Response& res) {
        auto body = json_body(req, res);
        if (!body) return;
        auto name = name_of(*body, res);
        if (!name) return;
        edit_playlist(
            req, res,
            [&](host::playlist_manager& lists, std::size_t i) -> std::optional<refusal> {
                if (lists.playlist_rename(i, *name)) return std::nullopt;
                return refusal{409, "this player cannot rename playlists"};
            },
            [&](std::size_t i) {
                return json{{"index", i}, {"name", *name}};
            });
    });

    s.Delete(R"(/api/playlists/(\d+))", [edit_playlist](const httplib::Request& req, httplib::Response& res) {
        edit_playlist(
            req, res,
            [&](host::playlist_manager& lists, std::size_t i) -> std::optional<refusal> {
                if (lists.remove_playlist(i)) return std::nullopt;
                return refusal{404, "no playlist " + req.matches[1].str()};
            },
            [](std::size_t i) {
                return json{{"removed", i}};
            });
    });

    s.Post(R"(/api/playlists/(\d+)/activate)", [edit_playlist](const httplib::Request& req, httplib::Response& res) {
        edit_playlist(
            req, res,
            [](host::playlist_manager& lists, std::size_t i) -> std::optional<refusal> {
                lists.set_active_playlist(i);
                return std::nullopt;
            },
            [](std::size_t i) {
                return json{{"active", i}};
            });
    });

    s.Get(R"(/api/playlists/(\d+)/items)", [this, view](const httplib::Request& req, httplib::Response& res) {
        auto i = index_of(req.matches[1].str());
        std::size_t offset = 0, count = 100;
        if (req.has_param("offset")) {
            auto n = index_of(req.get_param_value("offset"));
            if (!n) return send_error(res, 400, "offset must be an item index");
            offset = *n;
        }
        if (req.has_param("count")) {
            auto n = index_of(req.get_param_value("count"));
            if (!n || *n > max_rows) return send_error(res, 400, "count must be 0 to 1000");
            count = *n;
        }
        // With a filter, the window is over the matching items, each with its index.
        const bool filtered = req.has_param("filter") && !req.get_param_value("filter").empty();
        const auto filter = req.get_param_value("filter");
        if (filter.size() > 1024) return send_error(res, 400, "a filter is at most 1024 bytes");
        std::optional<json> j;
        if (!on_main([&] {
                if (i)
                    j = filtered ? view->filter_json(*i, filter, offset, count) : view->items_json(*i, offset, count);
            }))
            return send_error(res, 503, unavailable);
        if (!j) return send_error(res, 404, "no playlist " + req.matches[1].str());
        send_json(res, *j);
    });

    s.Post(R"(/api/playlists/(\d+)/items)", [this, view](const httplib::Request& req, httplib::Response& res) {
        auto body = json_body(req, res);
        if (!body) return;
        static const char* const usage = "give {\"paths\": [\"/music/...\", ...], \"at\": N} (at may be left out)";
        auto paths_field = body->find("paths");
        if (paths_field == body->end() || !paths_field->is_array() || paths_field->empty() ||
            paths_field->size() > max_paths)
            return send_error(res, 400, usage);
        for (const auto& [key, _] : body->items())
            if (key != "paths" && key != "at") return send_error(res, 400, usage);
        std::vector<std::string> paths;
        for (const auto& p : *paths_field) {
            // A path is a text, or {"bytes": "..."}: a name that is not UTF-8 in its exact form.
            std::optional<std::string> path;
            if (p.is_string()) {
                path = p.get<std::string>();
            } else if (p.is_object() && p.size() == 1 && p.contains("bytes") && p["bytes"].is_string()) {
                path = bytes_of_exact_name(p["bytes"].get<std::string>());
            }
            if (!path || path->empty())
                return send_error(res, 400, "each path must be a text or {\"bytes\": \"...\"} (%XX for other bytes)");
            paths.push_back(std::move(*path));
        }
        std::optional<std::size_t> at;
        if (auto a = body->find("at"); a != body->end() && !a->is_null()) {
            at = json_index(*a);
            if (!at) return send_error(res, 400, "at must be an item index");
        }
        // Checked on the main thread, then resolved by the player's add worker in the order of
        // every other add (the phone's, the desktop bus's); this request's thread waits for the
        // add to land, while the main loop goes on serving everyone else.
        auto i = index_of(req.matches[1].str());
        auto pending = std::make_shared<pending_add>();
        std::optional<refusal> refused;
        if (!on_main([&] {
                auto lists = host::standard_api_create<host::playlist_manager>();
                if (!i || *i >= lists->get_playlist_count()) {
                    refused = refusal{404, "no playlist " + req.matches[1].str()};
                    return;
                }
                const auto count = lists->playlist_get_item_count(*i);
                if (at && *at > count) {
                    refused = refusal{400, "at is past the end of the playlist (" + std::to_string(count) + " items)"};
                    return;
                }
                const auto music = view->setting_text("music_directory");
                for (const auto& p : paths)
                    if (!path_allowed(music, p)) {
                        console_.error("Web interface: refused to add " + printable(p) +
                                       ": it is not inside the music folders (" + printable(music) + ")");
                        refused = refusal{403, "not inside the music folders: " + p};
                        return;
                    }
                std::vector<std::string> locations;
                for (const auto& p : paths) locations.push_back("file://" + p);
                // The playlist is named by its place when the add lands, as the phone's adds are.
                auto landing = std::make_shared<add_landing>(pending);
                host::standard_api_create<host::location_resolver>()->process_locations_async(
                    std::move(locations), true, "", "",
                    [landing, view, playlist = *i, at, music, &out_console = console_](
                        bool, std::vector<host::track_ptr> items) {
                        // A folder's walk follows links; what they reach outside the music folders
                        // stays out.
                        const auto before = items.size();
                        items.erase(std::remove_if(items.begin(), items.end(),
                                                   [&](const host::track_ptr& t) {
                                                       return !path_allowed(music,
                                                                            display_path(t->get_location().path));
                                                   }),
                                    items.end());
                        if (items.size() != before)
                            out_console.error("Web interface: left out " + std::to_string(before - items.size()) +
                                              " files that links lead to outside the music folders (" +
                                              printable(music) + ")");
                        auto lists = host::standard_api_create<host::playlist_manager>();
                        add_outcome out;
                        if (playlist >= lists->get_playlist_count()) {
                            out.status = 404;
                            out.message = "the playlist went away before the add landed";
                        } else if (items.empty()) {
                            out.status = 400;
                            out.message = "nothing playable was found there";
                        } else {
                            const auto count = lists->playlist_get_item_count(playlist);
                            out.watch.emplace();
                            out.first = lists->playlist_insert_items(
                                playlist, at && *at <= count ? *at : host::infinite_size, items, false);
                            out.added =
                                out.first == host::infinite_size ? 0 : lists->playlist_get_item_count(playlist) - count;
                            if (auto r = out.watch->check()) {
                                out.status = r->status;
                                out.message = r->message;
                            }
                            out.queued = out.watch->queued();
                            view->touched();
                            view->check();
                        }
                        landing->land(std::move(out));
                    });
            }))
            return send_error(res, 503, unavailable);
        if (refused) return send_error(res, refused->status, refused->message);
        auto out = pending->wait();
        if (!out) return send_error(res, 503, unavailable);
        if (out->status) return send_error(res, out->status, out->message);
        // A large add is written beside the main loop: it is answered once it is stored.
        if (out->watch)
            if (auto r = out->watch->settle(out->queued)) return send_error(res, r->status, r->message);
        send_json(res, json{{"first", out->first == host::infinite_size ? json(nullptr) : json(out->first)},
                            {"added", out->added}});
    });

    s.Delete(
        R"(/api/playlists/(\d+)/items)", [view, edit_playlist](const httplib::Request& req, httplib::Response& res) {
            static const char* const usage = "give {\"indices\": [N, ...]}";
            auto indices = sole_field(req, res, "indices", &json::is_array, usage);
            if (!indices) return;
            if (indices->empty()) return send_error(res, 400, usage);
            std::size_t removed = 0;
            edit_playlist(
                req, res,
                [&](host::playlist_manager& lists, std::size_t i) -> std::optional<refusal> {
                    const auto count = lists.playlist_get_item_count(i);
                    std::vector<bool> mask(count, false);
                    for (const auto& n : *indices) {
                        auto k = json_index(n, count);
                        if (!k)
                            return refusal{400, "each index must name an item (0 to " + std::to_string(count) + ")"};
                        removed += mask[*k] ? 0 : 1;
                        mask[*k] = true;
                    }
                    lists.playlist_remove_items(i, host::bit_array_table(std::move(mask)));
                    view->touched();
                    return std::nullopt;
                },
                [&](std::size_t) {
                    return json{{"removed", removed}};
                });
        });

    // Moves items together to one place: {"from": [j, ...], "to": k}, k counted in the list as it
    // is after the move (0 to count - the number moved).
    s.Post(R"(/api/playlists/(\d+)/items/move)",
           [view, edit_playlist](const httplib::Request& req, httplib::Response& res) {
               static const char* const usage = "give {\"from\": [N, ...], \"to\": N}";
               auto body = json_body(req, res);
               if (!body) return;
               if (body->size() != 2 || !body->contains("from") || !body->contains("to") ||
                   !(*body)["from"].is_array() || (*body)["from"].empty())
                   return send_error(res, 400, usage);
               std::vector<std::size_t> from;
               for (const auto& n : (*body)["from"]) {
                   auto k = json_index(n);
                   if (!k) return send_error(res, 400, usage);
                   from.push_back(*k);
               }
               auto to = json_index((*body)["to"]);
               if (!to) return send_error(res, 400, usage);
               std::sort(from.begin(), from.end());
               if (std::adjacent_find(from.begin(), from.end()) != from.end())
                   return send_error(res, 400, "each item may be named once in from");
               edit_playlist(
                   req, res,
                   [&](host::playlist_manager& lists, std::size_t i) -> std::optional<refusal> {
                       if (!(lists.playlist_abilities() & host::playlist_manager::can_move))
                           return refusal{409, "this player cannot move items"};
                       const auto count = lists.playlist_get_item_count(i);
                       if (from.back() >= count || from.size() > count || *to > count - from.size())
                           return refusal{400, "from must name items (0 to " + std::to_string(count) +
                                                   ") and to a place (0 to " +
                                                   std::to_string(count - std::min(count, from.size())) + ")"};
                       if (!lists.playlist_move_items(i, from, *to))
                           return refusal{409, "the player did not move the items"};
                       view->touched();
                       return std::nullopt;
                   },
                   [&](std::size_t) {
                       return json{{"moved", from.size()}, {"to", *to}};
                   });
           });

    s.Post(R"(/api/playlists/(\d+)/items/(\d+)/play)", [this](const httplib::Request& req, httplib::Response& res) {
        auto i = index_of(req.matches[1].str());
        auto k = index_of(req.matches[2].str());
        answer_player(res, [&]() -> std::optional<refusal> {
            auto lists = host::standard_api_create<host::playlist_manager>();
            if (i && k && *i < lists->get_playlist_count() && *k < lists->playlist_get_item_count(*i) &&
                lists->playlist_execute_default_action(*i, *k))
                return std::nullopt;
            return refusal{404, "no item " + req.matches[2].str() + " in playlist " + req.matches[1].str()};
        });
    });

    s.Get("/api/browse", [this, view](const httplib::Request& req, httplib::Response& res) {
        std::string path = req.get_param_value("path");
        if (req.has_param("path_bytes")) {
            auto bytes = bytes_of_exact_name(req.get_param_value("path_bytes"));
            if (!bytes || req.has_param("path"))
                return send_error(res, 400, "give path, or path_bytes in its exact form (%XX for other bytes)");
            path = *bytes;
        }
        std::string music;
        if (!on_main([&] { music = view->setting_text("music_directory"); })) return send_error(res, 503, unavailable);
        const auto roots = readable_roots(music);
        json entries = json::array();
        if (path.empty()) {
            for (const auto& r : roots) entries.push_back({{"name", r}, {"path", r}, {"kind", "folder"}});
            return send_json(res, json{{"path", ""}, {"parent", nullptr}, {"entries", std::move(entries)}});
        }
        if (!path_allowed(music, path)) {
            console_.error("Web interface: refused to show " + printable(path) +
                           ": it is not inside the music folders (" + printable(music) + ")");
            return send_error(res, 403, "not inside the music folders: " + path);
        }
        std::error_code ec;
        fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
        if (ec) return send_error(res, 404, "cannot open " + path + ": " + ec.message());
        struct row {
            std::string name;
            entry_kind kind;
        };
        std::vector<row> rows;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            auto name = it->path().filename().string();
            if (name.empty() || name[0] == '.') continue;
            // A link that leads out of the music folders is not shown: it could not be opened.
            if (std::error_code link_ec; it->is_symlink(link_ec) && !path_allowed(music, it->path().string())) continue;
            auto k = kind_of(*it);
            if (k != entry_kind::other) rows.push_back({std::move(name), k});
        }
        std::sort(rows.begin(), rows.end(), [](const row& a, const row& b) {
            if ((a.kind == entry_kind::folder) != (b.kind == entry_kind::folder)) return a.kind == entry_kind::folder;
            return a.name < b.name;
        });
        std::string base = path;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        for (const auto& r : rows) {
            json e = json::object();
            put_name(e, "name", r.name);
            put_name(e, "path", base + "/" + r.name);
            e["kind"] = r.kind == entry_kind::folder ? "folder" : r.kind == entry_kind::audio ? "audio" : "playlist";
            entries.push_back(std::move(e));
        }
        // Up from a music folder itself goes back to the list of folders.
        std::string parent = fs::path(base).parent_path().string();
        json answer = json::object();
        put_name(answer, "path", base);
        if (path_allowed(music, parent) && parent != base)
            put_name(answer, "parent", parent);
        else
            answer["parent"] = "";
        answer["entries"] = std::move(entries);
        send_json(res, answer);
    });

    s.Get("/api/connect", [this](const httplib::Request&, httplib::Response& res) {
        // The phone page over HTTPS, when there is an HTTPS server.
        // Its code is a one-time pairing address too (never the main token), which opens the remote
        // page once it has paired the phone.
        json remote = nullptr;
        if (!https_url_.empty()) {
            const auto base = phone_remote_base();
            const auto remote_url = remote_pairing_url();
            auto remote_code = make_qr(remote_url);
            remote = json{{"url", remote_url},
                          {"page", base + "/remote/"},
                          {"ca", base + "/ca.crt"},
                          {"fingerprint", ca_fingerprint_},
                          {"reachable", !is_loopback(https_host_)},
                          {"expires_in", access_store::pairing_lifetime_s},
                          {"svg", remote_code ? qr_svg(*remote_code) : std::string()}};
        }
        // On loopback no phone can reach the host: no code, and the page says how to open it.
        if (is_loopback(host_))
            return send_json(
                res,
                json{{"reachable", false}, {"port", port_}, {"url", ""}, {"svg", ""}, {"remote", std::move(remote)}});
        // Each opening of the panel is a new one-time address.
        const auto url = pairing_url();
        auto code = make_qr(url);
        send_json(res, json{{"reachable", true},
                            {"port", port_},
                            {"url", url},
                            {"expires_in", access_store::pairing_lifetime_s},
                            {"svg", code ? qr_svg(*code) : std::string()},
                            {"remote", std::move(remote)}});
    });
}

}  // namespace pelorine::player::web
