#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "player/runtime/change_flags.h"
#include "player/runtime/console.h"
#include "player/runtime/dialogs.h"
#include "player/runtime/event_loop.h"
#include "player/runtime/loop_events.h"
#include "player/web/access_store.h"
#include "player/web/event_hub.h"
#include "player/web/player_view.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace pelorine::player::art {
class art_source;
}  // namespace pelorine::player::art

namespace pelorine::player::library {
class library_source;
struct library_status;
}  // namespace pelorine::player::library

namespace pelorine::player::web {

class guarded_server;

/// The library's state as the API answers it.
nlohmann::json library_status_json(const library::library_status& s);

struct server_options {
    /// ADDR:PORT as given to --http; port 0 takes a free port.
    std::string address = "127.0.0.1:8780";
    /// Given with --token: the main token of this run, in place of the kept one.
    std::string token;
    /// The kept credentials (the main token, the paired devices); none: a random token and no
    /// device is kept beyond this run.
    std::shared_ptr<access_store> access;
    /// Longest request body taken; longer ones get 413.
    std::size_t max_body = 64 * 1024;
    /// Event streams open at once; more get 503.
    std::size_t max_streams = 8;
    /// ADDR:PORT as given to --https; empty: no HTTPS server.
    std::string https;
    /// Where the HTTPS server's certificate authority and certificate are kept.
    std::filesystem::path tls_folder;
};

/// The host's web interface: the pages (embedded in the program) and the JSON API under /api/.
///
/// Threads: start(), stop() and the destructor on the main thread. Requests are served on the
/// server's own threads, which never touch host objects: whatever needs the host's services runs
/// on the main thread through the event loop, and the server's threads wait for it (a call that
/// is still waiting when stop() begins is answered 503 and never runs). The console and the event
/// hub are thread-safe and read directly.
class web_server {
public:
    web_server(event_loop& loop, console& out, server_options options);
    ~web_server();
    web_server(const web_server&) = delete;
    web_server& operator=(const web_server&) = delete;

    /// Binds and starts serving; prints "Web interface: http://ADDR:PORT/?token=TOKEN". A failure
    /// to bind is an error line and false: the host goes on without the web interface. With an
    /// HTTPS address, also serves the same over HTTPS and prints its line and the CA's fingerprint
    /// (a failure there is an error line, and the HTTP server goes on alone).
    bool start();
    /// Ends every event stream and request, then the server threads. Prompt with browsers connected.
    void stop();

    /// The host's dialogs, which the preferences pages use; set before start(), and it must outlive
    /// stop(). Main thread.
    void set_dialogs(dialog_manager* dialogs) { dialogs_ = dialogs; }
    /// The host's settings once the components are loaded: the music folders that the player
    /// pages may browse, the phone's title format, and the settings events. Main thread.
    void set_settings(std::vector<host::cfg_var*> settings) { view_->set_settings(std::move(settings)); }
    /// The player pages' events follow what the player raises, and show why tracks could not be
    /// played where `failures` says (null: nowhere). Until stop(); both must outlive that.
    void watch(change_flags& changes, const play_failures* failures = nullptr);

    /// What the library routes read (the host's index, or the player's database); set before start(), and it must
    /// outlive stop(). Main thread.
    void set_library(library::library_source* lib) { library_ = lib; }
    /// Where the pictures of the player's tracks come from; none: every picture is 404. It must
    /// outlive stop(). Main thread.
    void set_art(art::art_source* source) { art_ = source; }
    /// Tells the pages that the library changed. Any thread.
    void library_changed();

    /// Asks the browsers that show the host to show one of the pages ("titleformat", ...). False
    /// when none is connected. Main thread.
    bool show_page(const std::string& page);

    /// Serves one connection given by the caller (a connected stream socket, which it closes) on
    /// the calling thread, through the same limits, access check and routes as the server's own;
    /// for the fuzz target. Started only; not on the main thread, which must run meanwhile.
    void serve_connection(int fd);

    /// "http://ADDR:PORT" once started.
    std::string base_url() const { return base_url_; }
    /// "https://ADDR:PORT" once started with HTTPS; empty without.
    std::string https_url() const { return https_url_; }
    int port() const { return port_; }
    const std::string& token() const { return token_; }
    /// The address of the host that a phone on the network opens (this machine's first
    /// reachable address when bound to all of them), without a token.
    std::string phone_base() const;
    /// A new one-time pairing address for a phone.
    std::string pairing_url() const;

private:
    /// Runs f on the main thread and waits; false when the server stops first, or the main thread
    /// does not come to it in time (f then never runs). What f throws is rethrown (a 500 answer).
    /// Work that may go on after its answer is known uses loop_.call_with_release with calls_.
    bool on_main(const std::function<void()>& f);
    /// The settings both servers share: threads (more_threads beyond the usual), time-outs, body limit.
    void configure(httplib::Server& s, std::size_t more_threads = 0) const;
    /// Whether a request may be served by the server bound to host:port (its Host header and token).
    bool allowed(const httplib::Request& req, httplib::Response& res, const std::string& host, int port) const;
    /// Every route, on either server; host and port are the server's own, for allowed().
    void add_routes(httplib::Server& s, const std::string& host, int port);
    void add_dialog_routes(httplib::Server& s);
    void add_page_routes(httplib::Server& s);
    /// Whether a request's token is still good: the main token or a paired device's.
    bool token_good(std::string_view given) const;
    /// The pairing address: a device that opens it with a good code gets its own token.
    void serve_pairing(const httplib::Request& req, httplib::Response& res) const;
    /// The paired devices: listed and removed (access_routes.cpp).
    void add_access_routes(httplib::Server& s);
    /// The player and its playlists, the music folder browser, the phone panel (player_routes.cpp).
    void add_player_routes(httplib::Server& s);
    /// The pictures of the playing track and of playlist items (art_routes.cpp).
    void add_art_routes(httplib::Server& s);
    /// The library's state, artists, albums, tracks and search (library_routes.cpp).
    void add_library_routes(httplib::Server& s);
    /// The HTTPS server beside the HTTP one (https_server.cpp); false when it cannot start.
    bool start_https();
    /// "https://ADDR:PORT" of the HTTPS server as a phone on the network opens it.
    std::string phone_remote_base() const;
    /// A new one-time pairing address on the HTTPS server that opens the remote page once paired.
    std::string remote_pairing_url() const;
    /// A command's answer that is not the player's state: an HTTP status and its message.
    struct refusal {
        int status;
        std::string message;
    };
    /// Runs command on the main thread, then answers the player's state after it, or the refusal
    /// the command gives; 503 when the server stops first.
    void answer_player(httplib::Response& res, const std::function<std::optional<refusal>()>& command);
    void serve_events(const httplib::Request& req, httplib::Response& res);

    event_loop& loop_;
    console& console_;
    server_options options_;
    std::string token_;
    std::shared_ptr<access_store> access_;
    std::string host_;
    int port_ = 0;
    std::string base_url_;
    std::unique_ptr<guarded_server> server_;
    std::thread listener_;
    /// The HTTPS server, when there is one: the same routes, its own address.
    std::unique_ptr<httplib::Server> https_server_;
    std::thread https_listener_;
    std::string https_host_;
    int https_port_ = 0;
    std::string https_url_;
    std::string ca_pem_;
    std::string ca_fingerprint_;
    event_hub hub_;
    /// Main thread only.
    dialog_manager* dialogs_ = nullptr;
    library::library_source* library_ = nullptr;
    art::art_source* art_ = nullptr;
    int observer_ = 0;
    /// Main thread, except its greeting for new streams.
    std::unique_ptr<player_view> view_;
    /// The position once a second, armed while something plays.
    timer_event tick_;
    change_flags::subscription changes_;
    void on_changes(unsigned flags);

    /// The requests' calls to the main thread, cancelled by stop(), and given up (503) when the main
    /// thread does not take them up in time.
    call_scope calls_;
    /// The last event stream went: a folder chooser open in it has nobody left to answer it.
    defer_event last_stream_gone_;
};

}  // namespace pelorine::player::web
