#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>

namespace pelorine::player::web {

/// What one request may take of the server before it is refused or its connection closed.
struct request_limits {
    /// Longest request body kept, counted as it is read (whether it comes with a Content-Length or
    /// in chunks); a longer one is answered 413 once the count passes this, and nothing of it is kept.
    std::size_t max_body = 64 * 1024;
    /// Longest request line and headers together; a longer head ends the connection.
    std::size_t max_head = 32 * 1024;
    /// Time from a connection's start (or from the first byte of a later request on it) to the end
    /// of the request's headers; a client that is slower is closed.
    std::chrono::milliseconds head_time{3000};
    /// Time for a whole body to arrive.
    std::chrono::milliseconds body_time{30000};
    /// Connections that have not yet shown the token, at once: one more closes the oldest of them,
    /// so that clients that never finish a request cannot hold every thread of the server.
    std::size_t max_unproven = 8;
};

/// cpp-httplib's server, with each connection read and written by this class under the limits
/// above: the library itself bounds neither a chunked body nor the time or size of a request's
/// head. The access check runs once the headers are in and before any body is read: a body is read
/// only for requests that passed it.
///
/// Threads: configured on one thread before it listens; connections are served on the server's
/// threads; close_connections() from any thread.
class guarded_server : public httplib::Server {
public:
    explicit guarded_server(request_limits limits);

    /// The check every request passes before its route (and before its body is read): Handled, with
    /// the answer in res, refuses the request. A request that passes it proves its connection.
    void set_access_check(HandlerWithResponse check);

    /// Serves one connection that the caller holds (a socket it accepted, or one end of a socket
    /// pair) on the calling thread, as the server's threads serve theirs, then closes it.
    bool serve(socket_t sock) { return process_and_close_socket(sock); }

    /// Closes every connection at once (a thread waiting on one wakes), and each one accepted
    /// later as soon as it starts. Before stop(), so that shutting down waits for no client.
    void close_connections();

    /// Connections open now, and how many of them have not yet passed the access check.
    std::size_t open_connections() const;
    std::size_t unproven_connections() const;

private:
    struct connection;
    class connection_stream;

    bool process_and_close_socket(socket_t sock) override;
    void admit(connection& c);
    void leave(connection& c);
    /// Before a connection whose request was refused unread is closed.
    static void linger(connection& c);
    /// After the access check passed: a chunked body is read whole, decoded and counted, then
    /// handed to the library as a body of known length. False, with res set, when it is refused.
    bool take_chunked_body(connection& c, httplib::Request& req, httplib::Response& res);

    /// The connection that the calling server thread serves, and its stream: the access check
    /// learns through them what the headers said of the body, and reads a chunked one.
    static thread_local connection* current_;
    static thread_local connection_stream* current_stream_;

    request_limits limits_;
    HandlerWithResponse check_;
    mutable std::mutex mutex_;
    std::list<connection*> connections_;
    bool closing_ = false;
};

}  // namespace pelorine::player::web
