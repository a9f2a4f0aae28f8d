#include "player/web/web_server.h"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "host/core.h"
#include "host/services/component_services.h"
#include "host/services/playback_control.h"
#include "player/runtime/preferences.h"
#include "player/web/access.h"
#include "player/web/assets.h"
#include "player/web/guarded_server.h"
#include "player/web/http_json.h"
#include "player/web/json_views.h"
#include "player/web/qr_code.h"
#include "player/web/store_watch.h"

namespace pelorine::player::web {
namespace {

using nlohmann::json;

/// How often an idle event stream writes a comment: a browser that has gone is noticed by the
/// write that fails, within about two of these.
constexpr std::chrono::seconds keep_alive_interval{3};

/// How long a request waits for the main thread to take up its work before it is answered 503.
constexpr std::chrono::seconds main_thread_wait{15};

}  // namespace

web_server::web_server(event_loop& loop, console& out, server_options options)
    : loop_(loop),
      console_(out),
      options_(std::move(options)),
      hub_(options_.max_streams),
      view_(std::make_unique<player_view>(hub_)),
      tick_(loop, [this] { view_->tick(); }),
      calls_(main_thread_wait),
      last_stream_gone_(loop, [this] {
          if (dialogs_ && hub_.streams() == 0 && dialogs_->chooser()) dialogs_->chooser_cancel();
      }) {}

web_server::~web_server() { stop(); }

bool web_server::start() {
    auto addr = parse_address(options_.address);
    if (!addr) {
        console_.error("Web interface: cannot use the address " + options_.address);
        return false;
    }
    host_ = addr->host;
    std::string bind_host = host_;
    if (bind_host.size() > 2 && bind_host.front() == '[') bind_host = bind_host.substr(1, bind_host.size() - 2);
    access_ = options_.access ? options_.access : access_store::in_memory(random_token());
    token_ = options_.token.empty() ? access_->token() : options_.token;

    request_limits limits;
    limits.max_body = options_.max_body;
    server_ = std::make_unique<guarded_server>(limits);
    // Connections that have not shown the token yet may each hold a thread (up to their limit).
    configure(*server_, limits.max_unproven);

    bool bound = false;
    if (addr->port == 0) {
        int p = server_->bind_to_any_port(bind_host);
        bound = p > 0;
        port_ = p;
    } else {
        bound = server_->bind_to_port(bind_host, addr->port);
        port_ = addr->port;
    }
    // The routes know the port the server is reached by, which port 0 leaves to the bind.
    if (bound) add_routes(*server_, host_, port_);
    if (!bound) {
        console_.error("Web interface: cannot listen on " + options_.address + " (" +
                       (errno ? std::string(std::strerror(errno)) : std::string("address in use or not available")) +
                       "); going on without it");
        server_.reset();
        return false;
    }
    base_url_ = "http://" + host_ + ":" + std::to_string(port_);
    if (!is_loopback(host_))
        console_.error("Web interface: listening on " + host_ +
                       ", which other machines can reach: anyone who has the address with its token can "
                       "change the settings");
    console_.set_listener([this](const console::line& l) { hub_.publish("console", json_text(line_json(l))); });
    if (dialogs_) {
        observer_ = dialogs_->add_observer([this](const dialog_event& e) {
            using k = dialog_event::kind;
            switch (e.what) {
                case k::created:
                case k::control_changed:
                    if (auto d = dialogs_->state(e.dialog)) hub_.publish("dialog", json_text(dialog_json(*d)));
                    break;
                case k::destroyed:
                    hub_.publish("dialog", json_text(nlohmann::json{{"dialog", e.dialog}, {"destroyed", true}}));
                    break;
                case k::chooser_opened:
                case k::chooser_changed:
                case k::chooser_closed: {
                    auto c = dialogs_->chooser();
                    hub_.publish("chooser", c ? json_text(chooser_json(*c)) : std::string("null"));
                    break;
                }
            }
        });
    }
    // Before the HTTP server serves: the CA it serves at /ca.crt is set by then.
    if (!options_.https.empty()) start_https();
    listener_ = std::thread([this] { server_->listen_after_bind(); });
    // The one line that carries the token: straight to standard output in one write, and not into
    // the console's ring, which the pages and the API show.
    auto line = "Web interface: " + base_url_ + "/?token=" + token_ + "\n";
    [[maybe_unused]] auto n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (!is_loopback(host_)) {
        // The same address for a phone's camera, also on standard output only.
        const auto url = phone_base() + "/?token=" + token_;
        if (auto code = make_qr(url)) {
            std::string text =
                "Web interface: point a phone's camera at this code to open " + phone_base() + " with its token\n";
            for (const auto& l : qr_terminal_lines(*code)) text += l + "\n";
            n = ::write(STDOUT_FILENO, text.data(), text.size());
        }
    }
    // The player pages' first views; later ones follow the player's change flags (watch()).
    view_->check();
    return true;
}

void web_server::watch(change_flags& changes, const play_failures* failures) {
    if (!server_) return;
    view_->set_failures(failures);
    changes_ = changes.subscribe([this](unsigned flags) { on_changes(flags); });
    on_changes(change::all);
}

void web_server::on_changes(unsigned flags) {
    view_->changed(flags);
    if (!(flags & (change::state | change::playing))) return;
    // Only a playing track moves its position: no wake-up each second otherwise.
    auto playback = host::standard_api_create<host::playback_control>();
    if (playback->is_playing() && !playback->is_paused()) {
        if (!tick_.pending()) tick_.schedule(std::chrono::seconds(1), std::chrono::seconds(1));
    } else {
        tick_.cancel();
    }
}

void web_server::stop() {
    if (!server_) return;
    console_.set_listener(nullptr);
    changes_.reset();
    tick_.cancel();
    view_->set_failures(nullptr);
    view_->release();
    if (dialogs_ && observer_) dialogs_->remove_observer(observer_);
    observer_ = 0;
    // Requests waiting for the main thread get 503; one that started runs to its end first (this
    // is the main thread).
    calls_.cancel();
    hub_.close();
    // Clients that hold a connection open (one that never finished its request, a browser between
    // requests) are cut off rather than waited for.
    server_->close_connections();
    server_->stop();
    if (https_server_) https_server_->stop();
    if (listener_.joinable()) listener_.join();
    if (https_listener_.joinable()) https_listener_.join();
    server_.reset();
    https_server_.reset();
}

void web_server::serve_connection(int fd) {
    if (server_)
        server_->serve(fd);
    else
        ::close(fd);
}

bool web_server::show_page(const std::string& page) {
    if (hub_.streams() == 0) return false;
    hub_.publish("show", json_text(json{{"page", page}}));
    return true;
}

bool web_server::on_main(const std::function<void()>& f) { return loop_.call(f, calls_); }

namespace {

std::int64_t now_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// A browser keeps its token this long (Chromium's longest), so that a bookmark on a phone still
/// opens the pages after the browser restarts.
constexpr const char* cookie_lifetime = "; Max-Age=34560000";

void refuse_page(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(
        "<!doctype html><meta charset=utf-8><meta name=viewport content=\"width=device-width\">"
        "<title>Pelorine</title><div style=\"font-family:system-ui;margin:2em;max-width:40em\">" +
            text + "</div>",
        "text/html; charset=utf-8");
}

}  // namespace

bool web_server::token_good(std::string_view given) const {
    if (same_token(given, token_)) return true;
    return access_->check(given, now_s()) == access_store::who::device;
}

bool web_server::allowed(const httplib::Request& req, httplib::Response& res, const std::string& host, int port) const {
    if (!host_allowed(req.get_header_value("Host"), host, port)) {
        send_error(res, 403, "this server answers only to its own address");
        return false;
    }
    // The CA certificate is public: a phone installs it before it can open anything else.
    if (req.path == "/ca.crt" && !ca_pem_.empty()) return true;
    if (req.path == "/pair") {
        // What a phone's camera opens: a plain GET, nothing else.
        if (req.method != "GET")
            send_error(res, 405, "a pairing address is opened, with GET");
        else
            serve_pairing(req, res);
        return false;
    }
    auto given =
        token_of(req.get_header_value("Authorization"), req.get_param_value("token"), req.get_header_value("Cookie"));
    if (!token_good(given)) {
        res.set_header("WWW-Authenticate", "Bearer");
        if (req.path.rfind("/api/", 0) == 0) {
            send_error(res, 401,
                       "a valid token is needed: open the address that pelorine printed at start-up, or pair "
                       "this device with \"Connect a phone\" on a page that is open");
        } else {
            refuse_page(res, 401,
                        "<h1 style=\"font-size:1.3em\">This browser has no access to Pelorine</h1>"
                        "<p>Open the address that <b>pelorine</b> printed when it started (<code>Web interface: "
                        "http://&hellip;/?token=&hellip;</code>). The token in it stays the same after restarts "
                        "until someone runs <code>pelorine --new-token</code>.</p><p>A phone: on a page that is "
                        "open, choose <b>Connect a phone</b> and point the phone's camera at its code.</p>"
                        "<p>A device that was removed from the paired devices must be paired again.</p>");
        }
        return false;
    }
    // A page of another site can send a form or a fetch with the user's cookie: what changes
    // state, and the event stream, must come from this server's own pages, and a body must be JSON,
    // which no form can send and no fetch of another site sends without asking first.
    const bool changes = req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
    if ((changes || req.path == "/api/events") &&
        !same_origin(req.get_header_value("Origin"), req.get_header_value("Sec-Fetch-Site"), host, port)) {
        send_error(res, 403, "this request comes from a page of another site");
        return false;
    }
    const bool has_body = req.has_header("Transfer-Encoding") ||
                          (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    if (changes && has_body && !is_json_type(req.get_header_value("Content-Type"))) {
        send_error(res, 403, "a request body must be JSON (Content-Type: application/json)");
        return false;
    }
    if (req.has_param("token")) {
        // The first visit with the token in the address: the browser keeps it for the later requests.
        res.set_header("Set-Cookie", std::string(token_cookie) + "=" + given + "; Path=/; HttpOnly; SameSite=Strict" +
                                         cookie_lifetime);
    }
    return true;
}

void web_server::serve_pairing(const httplib::Request& req, httplib::Response& res) const {
    auto token = access_->pair(req.get_param_value("code"), browser_name(req.get_header_value("User-Agent")), now_s());
    if (!token)
        return refuse_page(res, 401,
                           "<h1 style=\"font-size:1.3em\">This pairing address cannot be used</h1><p>Each code "
                           "pairs one device, once, within ten minutes. On a page of Pelorine that is open, "
                           "choose <b>Connect a phone</b> again for a new code.</p>");
    // Lax, not Strict: the phone arrives here from its camera app, another site to the browser,
    // and must keep the cookie of this answer.
    res.set_header("Set-Cookie",
                   std::string(token_cookie) + "=" + *token + "; Path=/; HttpOnly; SameSite=Lax" + cookie_lifetime);
    res.set_header("Cache-Control", "no-store");
    // Where the code was made for: the remote page, or the player; nothing else, so that a pairing
    // address cannot send a browser to another site.
    res.set_redirect(req.get_param_value("to") == "remote" ? "/remote/" : "/", 303);
}

void web_server::configure(httplib::Server& s, std::size_t more_threads) const {
    // Each event stream holds a thread; the others serve requests.
    const std::size_t threads = options_.max_streams + 8 + more_threads;
    s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Only SO_REUSEADDR: a second host must not share the port with this one.
    s.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // The guarded server counts a body itself; this bounds the HTTPS server's.
    s.set_payload_max_length(options_.max_body);
    // Answers and events go out as written: Nagle's wait for the browser's delayed ACK would add
    // some 40 ms to each.
    s.set_tcp_nodelay(true);
    // An idle connection holds a thread until this runs out, and so delays the shut-down.
    s.set_keep_alive_timeout(1);
    s.set_read_timeout(5);
    s.set_write_timeout(5);
}

void web_server::add_routes(httplib::Server& s, const std::string& host, int port) {
    auto check = [this, host, port](const httplib::Request& req, httplib::Response& res) {
        return allowed(req, res, host, port) ? httplib::Server::HandlerResponse::Unhandled
                                             : httplib::Server::HandlerResponse::Handled;
    };
    // The guarded server checks before it reads a body; cpp-httplib's SSL server only before the
    // route, with the body read under its payload limit.
    if (&s == server_.get())
        server_->set_access_check(check);
    else
        s.set_pre_routing_handler(check);
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "internal error";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        send_error(res, 500, what);
    });
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        if (res.status == 404)
            send_error(res, 404, "no such page or route");
        else if (res.status == 413)
            send_error(res, 413, "the request body is too large");
        else if (res.status >= 400)
            send_error(res, res.status, "the request cannot be served");
    });
    add_page_routes(s);
    add_dialog_routes(s);
    add_player_routes(s);
    add_art_routes(s);
    add_library_routes(s);
    add_access_routes(s);

    s.Get("/api/console", [this](const httplib::Request& req, httplib::Response& res) {
        std::uint64_t since = 0;
        if (req.has_param("since")) {
            auto n = number_of<std::uint64_t>(req.get_param_value("since"));
            if (!n) return send_error(res, 400, "since must be a line number");
            since = *n;
        }
        json lines = json::array();
        for (const auto& l : console_.lines_after(since)) lines.push_back(line_json(l));
        send_json(res, json{{"last", console_.last_sequence()}, {"lines", std::move(lines)}});
    });

    s.Get("/api/components", [this](const httplib::Request&, httplib::Response& res) {
        json list = json::array();
        if (!on_main([&] {
                for (auto& c : host::service_enum<host::componentversion>()) {
                    std::string name, version, file, about;
                    c->get_component_name(name);
                    c->get_component_version(version);
                    c->get_file_name(file);
                    c->get_about_message(about);
                    list.push_back({{"name", name}, {"version", version}, {"file", file}, {"about", about}});
                }
            }))
            return send_error(res, 503, unavailable);
        send_json(res, json{{"components", std::move(list)}});
    });

    s.Post("/api/titleformat", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = json_body(req, res);
        if (!body) return;
        auto script = body->find("script");
        if (script == body->end() || !script->is_string()) return send_error(res, 400, "give {\"script\": \"...\"}");
        preview p;
        if (!on_main([&] { p = format_preview(script->get<std::string>()); })) return send_error(res, 503, unavailable);
        json sample = json::object();
        for (const auto& [name, value] : p.sample) sample[name] = value;
        send_json(res, json{{"text", p.text}, {"source", p.playing ? "playing" : "sample"}, {"sample", sample}});
    });

    s.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) { serve_events(req, res); });
}

void web_server::serve_events(const httplib::Request& req, httplib::Response& res) {
    if (!hub_.attach()) return send_error(res, 503, "too many event streams are open");
    auto cursor = std::make_shared<std::uint64_t>(hub_.last_id());
    // A browser that reconnects says what it saw last; what the hub still keeps after that comes first.
    if (auto last = number_of<std::uint64_t>(req.get_header_value("Last-Event-ID")); last && *last <= *cursor)
        *cursor = *last;
    auto greeted = std::make_shared<bool>(false);
    // A device removed while its stream is open loses the stream within one keep-alive interval.
    auto given = std::make_shared<std::string>(
        token_of(req.get_header_value("Authorization"), req.get_param_value("token"), req.get_header_value("Cookie")));
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor, greeted, given](std::size_t, httplib::DataSink& sink) {
            std::string out;
            if (!*greeted) {
                *greeted = true;
                out = "retry: 1000\nevent: hello\ndata: " +
                      json_text(json{{"console", console_.last_sequence()}, {"event", *cursor}}) + "\n\n" +
                      view_->greeting();
                return sink.write(out.data(), out.size());
            }
            bool closed = false;
            auto events = hub_.wait_after(*cursor, keep_alive_interval, closed);
            // Shut-down: the stream just ends (no closing chunk), which a browser takes as the host gone.
            if (closed) return false;
            if (!token_good(*given)) return false;
            if (events.empty()) out = ": still here\n\n";
            for (const auto& e : events) {
                out += "id: " + std::to_string(e.id) + "\nevent: " + e.type + "\ndata: " + e.data + "\n\n";
                *cursor = e.id;
            }
            return sink.write(out.data(), out.size());
        },
        [this](bool) {
            hub_.detach();
            // The last browser went away: a folder chooser open in it has nobody left to answer it.
            if (hub_.streams() > 0) return;
            last_stream_gone_.schedule();
        });
}

void web_server::add_page_routes(httplib::Server& s) {
    auto serve = [](httplib::Response& res, const asset* a) {
        if (!a) return send_error(res, 404, "no such page");
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        // blob: media is the lock-screen switch's silent sound, which the page's own script makes.
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' data:; media-src 'self' blob:; style-src 'self'; "
                       "script-src 'self'; frame-ancestors 'none'");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_content(std::string(a->body), std::string(a->content_type));
    };
    s.Get("/", [serve](const httplib::Request&, httplib::Response& res) { serve(res, find_asset("index.html")); });
    s.Get(R"(/assets/([A-Za-z0-9_.-]+))", [serve](const httplib::Request& req, httplib::Response& res) {
        serve(res, find_asset(req.matches[1].str()));
    });
    // The phone remote page: a folder of its own, so that its service worker's scope is /remote/.
    s.Get("/remote", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/remote/"); });
    s.Get("/remote/",
          [serve](const httplib::Request&, httplib::Response& res) { serve(res, find_asset("remote/index.html")); });
    s.Get(R"(/remote/([A-Za-z0-9_.-]+))", [serve](const httplib::Request& req, httplib::Response& res) {
        serve(res, find_asset("remote/" + req.matches[1].str()));
    });
    s.Get("/ca.crt", [this](const httplib::Request&, httplib::Response& res) {
        if (ca_pem_.empty()) return send_error(res, 404, "this host serves no HTTPS (start it with --https)");
        res.set_header("Content-Disposition", "attachment; filename=\"pelorine-ca.crt\"");
        res.set_content(ca_pem_, "application/x-x509-ca-cert");
    });
}

void web_server::add_dialog_routes(httplib::Server& s) {
    s.Get("/api/preferences", [this](const httplib::Request&, httplib::Response& res) {
        json tree;
        if (!on_main([&] { tree = preferences_tree_json(); })) return send_error(res, 503, unavailable);
        send_json(res, tree);
    });

    s.Post(R"(/api/preferences/([^/]+)/open)", [this](const httplib::Request& req, httplib::Response& res) {
        auto page = host::guid::parse(req.matches[1].str());
        if (!page) return send_error(res, 400, "not a page GUID: " + req.matches[1].str());
        std::optional<dialog_state> d;
        if (!on_main([&] {
                if (!dialogs_) return;
                if (auto id = open_preferences_page(*page)) d = dialogs_->state(*id);
            }))
            return send_error(res, 503, unavailable);
        if (!d) return send_error(res, 404, "no preferences page " + req.matches[1].str() + " (or it made no dialog)");
        send_json(res, dialog_json(*d));
    });

    s.Get(R"(/api/dialogs/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        auto id = number_of<dialog_id>(req.matches[1].str());
        std::optional<dialog_state> d;
        if (!on_main([&] {
                if (dialogs_ && id) d = dialogs_->state(*id);
            }))
            return send_error(res, 503, unavailable);
        if (!d) return send_error(res, 404, "no dialog " + req.matches[1].str());
        send_json(res, dialog_json(*d));
    });

    s.Delete(R"(/api/dialogs/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        auto id = number_of<dialog_id>(req.matches[1].str());
        bool gone = false;
        if (!on_main([&] {
                gone = dialogs_ && id && dialogs_->state(*id) && dialogs_->destroy(dialog_manager::handle_of(*id));
            }))
            return send_error(res, 503, unavailable);
        if (!gone) return send_error(res, 404, "no dialog " + req.matches[1].str());
        send_json(res, json{{"destroyed", *id}});
    });

    s.Post(R"(/api/dialogs/(\d+)/controls/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        auto id = number_of<dialog_id>(req.matches[1].str());
        auto control = number_of<int>(req.matches[2].str());
        if (!id || !control) return send_error(res, 404, "no such dialog or control");
        auto body = json_body(req, res);
        if (!body) return;
        // Exactly one change, of the right type; anything else is refused and changes nothing.
        static const char* const usage = "give one of {\"text\": \"...\"}, {\"click\": true}, {\"select\": N}";
        enum class what { text, click, select } w{};
        std::string text;
        int index = 0;
        if (body->size() != 1) return send_error(res, 400, usage);
        if (auto t = body->find("text"); t != body->end()) {
            if (!t->is_string()) return send_error(res, 400, "text must be a string");
            w = what::text;
            text = t->get<std::string>();
        } else if (auto c = body->find("click"); c != body->end()) {
            if (!c->is_boolean() || !c->get<bool>()) return send_error(res, 400, "click must be true");
            w = what::click;
        } else if (auto n = body->find("select"); n != body->end()) {
            if (!n->is_number_integer() || n->get<long long>() < 0 || n->get<long long>() > 65535)
                return send_error(res, 400, "select must be an entry's index");
            w = what::select;
            index = n->get<int>();
        } else {
            return send_error(res, 400, usage);
        }
        // What the action came to, and the dialog's state right then. The answer is known when the
        // procedure returns, or as soon as it opens the folder chooser: it then waits, in a nested run
        // of the main loop, for the user's answer, and what it does after comes as events.
        struct outcome {
            bool known_control = true;
            action_outcome result = action_outcome::no_dialog;
            std::optional<dialog_state> state;
            /// What the database refused of the settings the action changed.
            std::optional<store_watch::refused> not_kept;
        };
        auto out = std::make_shared<outcome>();
        dialog_manager* dialogs = dialogs_;
        player_view* view = view_.get();
        if (!loop_.call_with_release(
                [dialogs, view, out, w, text, index, id = *id,
                 control = *control](const std::function<void()>& release) {
                    if (!dialogs) return;
                    auto before = dialogs->state(id);
                    if (!before) return;
                    int at = -1;
                    for (const auto& c : before->controls)
                        if (c.id == control) {
                            at = c.index;
                            break;
                        }
                    if (at < 0) {
                        out->known_control = false;
                        return;
                    }
                    auto done = [dialogs, view, out, id, release, watch = store_watch()](action_outcome r) {
                        out->result = r;
                        out->state = dialogs->state(id);
                        out->not_kept = watch.check();
                        // The procedure may have changed a setting that the pages show.
                        view->check();
                        release();
                    };
                    switch (w) {
                        case what::text:
                            dialogs->act_text(id, at, text, done);
                            break;
                        case what::click:
                            dialogs->act_click(id, at, done);
                            break;
                        case what::select:
                            dialogs->act_select(id, at, index, done);
                            break;
                    }
                },
                calls_))
            return send_error(res, 503, unavailable);
        if (!out->known_control) return send_error(res, 404, "no control " + req.matches[2].str());
        switch (out->result) {
            case action_outcome::finished:
            case action_outcome::chooser_open:
                break;
            case action_outcome::no_dialog:
                return send_error(res, 404, "no dialog " + req.matches[1].str());
            case action_outcome::bad_control:
                return send_error(res, 400, "the control " + req.matches[2].str() + " does not take that");
            case action_outcome::refused:
                return send_error(res, 409, "the control is disabled, or the folder chooser is open");
        }
        if (!out->state) return send_error(res, 404, "the dialog went away");
        if (out->not_kept) return send_error(res, out->not_kept->status, out->not_kept->message);
        auto answer = dialog_json(*out->state);
        answer["chooser_open"] = out->result == action_outcome::chooser_open;
        send_json(res, answer);
    });

    s.Get("/api/chooser", [this](const httplib::Request&, httplib::Response& res) {
        std::optional<chooser_state> c;
        if (!on_main([&] {
                if (dialogs_) c = dialogs_->chooser();
            }))
            return send_error(res, 503, unavailable);
        send_json(res, json{{"chooser", c ? chooser_json(*c) : json(nullptr)}});
    });

    s.Post("/api/chooser", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = json_body(req, res);
        if (!body) return;
        static const char* const usage = "give {\"path\": \"...\"}, {\"open\": \"...\"} or {\"cancel\": true}";
        if (body->size() != 1) return send_error(res, 400, usage);
        enum class what { pick, open, cancel } w{};
        std::string path;
        if (auto p = body->find("path"); p != body->end()) {
            if (!p->is_string()) return send_error(res, 400, "path must be a string");
            w = what::pick;
            path = p->get<std::string>();
        } else if (auto o = body->find("open"); o != body->end()) {
            if (!o->is_string() || o->get<std::string>().empty()) return send_error(res, 400, "open must be a folder");
            w = what::open;
            path = o->get<std::string>();
        } else if (auto c = body->find("cancel"); c != body->end() && c->is_boolean() && c->get<bool>()) {
            w = what::cancel;
        } else {
            return send_error(res, 400, usage);
        }
        bool open = false, ok = false;
        std::optional<chooser_state> after;
        if (!on_main([&] {
                if (!dialogs_ || !dialogs_->chooser()) return;
                open = true;
                switch (w) {
                    case what::pick:
                        ok = dialogs_->chooser_pick(path);
                        break;
                    case what::open:
                        ok = dialogs_->chooser_navigate(path);
                        break;
                    case what::cancel:
                        ok = dialogs_->chooser_cancel();
                        break;
                }
                after = dialogs_->chooser();
            }))
            return send_error(res, 503, unavailable);
        if (!open) return send_error(res, 409, "no folder chooser is open");
        if (!ok) return send_error(res, 400, "not a folder: " + path);
        send_json(res, json{{"chooser", after ? chooser_json(*after) : json(nullptr)}});
    });
}

}  // namespace pelorine::player::web
