// Feeds arbitrary bytes to the web server as one client's connection: its reading of requests
// (heads, bodies with a length or in chunks, keep-alive), the access check (Host, token, origin,
// body type) and every route, with the host's player services faked behind them. "@PORT@" and
// "@TOKEN@" in an input stand for the server's port and token, so that seeds get past the check.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "player/runtime/console.h"
#include "player/runtime/event_loop.h"
#include "player/web/web_server.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fake_player_services.h"

namespace {

using namespace pelorine::player;

constexpr const char* token = "0123456789abcdef0123456789abcdef";

void replace_all(std::string& text, const std::string& what, const std::string& with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

/// The host, its faked player and the server, made once on the fuzzing thread, which is the
/// main thread of their loop.
struct web_host {
    fakes::fake_host host;
    fakes::request_log log;
    fakes::fake_playback_control playback{log};
    fakes::fake_playlist_manager playlists{log};
    fakes::fake_location_resolver resolver{log};
    fakes::fake_titleformat_compiler compiler{log};
    event_loop loop;
    console out{-1};
    web::web_server server{loop, out, [] {
                               web::server_options o;
                               o.address = "127.0.0.1:0";
                               o.token = token;
                               // No event streams: a stream would wait for events that never come.
                               o.max_streams = 0;
                               return o;
                           }()};

    web_host() {
        log.enabled = false;
        host.become_main_thread();
        host.add(host::service_ptr<host::playback_control>(&playback));
        host.add(host::service_ptr<host::playlist_manager>(&playlists));
        host.add(host::service_ptr<host::location_resolver>(&resolver));
        host.add(host::service_ptr<host::titleformat_compiler>(&compiler));
        if (!server.start()) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static web_host w;
    std::string input(reinterpret_cast<const char*>(data), size);
    replace_all(input, "@PORT@", std::to_string(w.server.port()));
    replace_all(input, "@TOKEN@", token);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    // The client: the whole input, then the end of its sending; what the server answers is read
    // and dropped until it closes the connection.
    std::thread client([fd = fds[0], input] {
        std::size_t sent = 0;
        while (sent < input.size()) {
            auto n = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        char sink[65536];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
        ::close(fd);
    });
    std::atomic<bool> served{false};
    std::thread server([&] {
        w.server.serve_connection(fds[1]);
        served = true;
        w.loop.post([] {});
    });
    // The routes' work runs here, on the main thread, while the connection is served.
    w.loop.run_until([&] { return served.load(); });
    server.join();
    client.join();
    return 0;
}
