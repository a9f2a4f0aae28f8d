#include "player/web/guarded_server.h"

#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include "player/web/http_json.h"

namespace pelorine::player::web {
namespace {

using clock = std::chrono::steady_clock;

/// How long the rest of a refused body is read and dropped before its connection closes.
constexpr std::chrono::seconds linger_time{1};

/// Longest line of a chunked body's framing (a size with its extensions, a trailer).
constexpr std::size_t max_chunk_line = 1024;

/// What a request's headers say of its body.
enum class framing { none, length, chunked };

int ms_until(clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

/// "HOST", port of a socket's address, as the library gives them to requests.
void address_of(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
    char host[NI_MAXHOST] = {};
    char serv[NI_MAXSERV] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(serv);
}

}  // namespace

/// One connection's state, owned by the thread that serves it; `proven` and `fd` are also read by
/// others under the server's mutex.
struct guarded_server::connection {
    int fd = -1;
    clock::time_point started = clock::now();
    bool proven = false;
    bool evicted = false;

    // The request being read (reset before each one).
    framing body = framing::none;
    /// 0, or the status that refuses the request before its route (400, 413).
    int refusal = 0;
    const char* refusal_text = "";
    /// The connection ends after this answer: what follows the head was not read as a body.
    bool close_after = false;
};

/// A connection's socket as the library's stream: buffered reads that stop at the request's
/// limits and deadlines, and writes bounded by the write time-out. Served by one thread.
class guarded_server::connection_stream final : public httplib::Stream {
public:
    connection_stream(connection& c, const request_limits& limits, std::chrono::milliseconds read_timeout,
                      std::chrono::milliseconds write_timeout)
        : c_(c), limits_(limits), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

    /// Waits for the first byte of the next request until `first_byte`; its head must then be in
    /// within head_time, and by `head_deadline`.
    bool next_request(clock::time_point first_byte, clock::time_point head_deadline) {
        phase_ = phase::head;
        head_bytes_ = 0;
        replay_.clear();
        replay_at_ = 0;
        if (buffered() == 0 && !fill(first_byte)) return false;
        deadline_ = std::min(head_deadline, clock::now() + limits_.head_time);
        return true;
    }

    std::size_t replay_size() const { return replay_.size(); }

    /// The headers are in: what may follow is the body, of `budget` bytes at most.
    void begin_body(std::size_t budget, clock::time_point deadline) {
        phase_ = phase::body;
        body_left_ = budget;
        deadline_ = deadline;
    }

    /// Reads a whole chunked body, decoded, into the replay buffer; 0, or the status that
    /// refuses it (413 past the limit, 400 when the framing is broken).
    int read_chunked(std::size_t limit) {
        std::string body;
        std::string line;
        for (;;) {
            if (!read_line(line, max_chunk_line)) return 400;
            std::size_t size = 0;
            auto digits = line.substr(0, line.find(';'));
            while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.pop_back();
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return 400;
            if (size == 0) break;
            if (size > limit - body.size()) return 413;
            const auto at = body.size();
            body.resize(at + size);
            if (!read_exact(body.data() + at, size)) return 400;
            if (!read_line(line, 0) || !line.empty()) return 400;
        }
        // Trailers, up to the empty line; they are not kept.
        std::size_t trailers = 0;
        do {
            if (!read_line(line, max_chunk_line) || (trailers += line.size()) > limits_.max_head) return 400;
        } while (!line.empty());
        replay_ = std::move(body);
        replay_at_ = 0;
        body_left_ = 0;
        return 0;
    }

    bool is_readable() const override { return buffered() > 0 || replay_at_ < replay_.size(); }

    bool is_writable() const override {
        pollfd p{c_.fd, POLLOUT, 0};
        return ::poll(&p, 1, static_cast<int>(write_timeout_.count())) > 0 && (p.revents & (POLLERR | POLLHUP)) == 0;
    }

    ssize_t read(char* ptr, std::size_t size) override {
        if (size == 0) return 0;
        if (replay_at_ < replay_.size()) {
            auto n = std::min(size, replay_.size() - replay_at_);
            std::memcpy(ptr, replay_.data() + replay_at_, n);
            replay_at_ += n;
            return static_cast<ssize_t>(n);
        }
        if (phase_ == phase::head) {
            // A head past its limit fails the library's read of it: the connection ends.
            if (head_bytes_ >= limits_.max_head) {
                c_.close_after = true;
                return -1;
            }
            size = std::min(size, limits_.max_head - head_bytes_);
        } else {
            if (body_left_ == 0) return 0;
            size = std::min(size, body_left_);
        }
        if (buffered() == 0 && !fill(deadline_)) {
            // Too late, or the client went: whatever the library answers, the connection ends.
            c_.close_after = true;
            return -1;
        }
        auto n = std::min(size, buffered());
        std::memcpy(ptr, buffer_.data() + buffer_at_, n);
        buffer_at_ += n;
        if (phase_ == phase::head)
            head_bytes_ += n;
        else
            body_left_ -= n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        const auto deadline = clock::now() + write_timeout_;
        for (;;) {
            auto n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            pollfd p{c_.fd, POLLOUT, 0};
            const int wait = ms_until(deadline);
            if (wait == 0 || ::poll(&p, 1, wait) <= 0 || (p.revents & (POLLERR | POLLHUP))) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getpeername(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, len, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, len, ip, port);
    }

    socket_t socket() const override { return c_.fd; }

private:
    enum class phase { head, body };

    std::size_t buffered() const { return buffer_end_ - buffer_at_; }

    /// Receives what the socket has into the empty buffer, waiting until the deadline (and no
    /// longer than the read time-out since the last byte). False at the end, an error or the time.
    bool fill(clock::time_point deadline) {
        buffer_at_ = buffer_end_ = 0;
        const auto idle_end = clock::now() + read_timeout_;
        for (;;) {
            auto n = ::recv(c_.fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            if (n > 0) {
                buffer_end_ = static_cast<std::size_t>(n);
                return true;
            }
            if (n == 0) return false;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            pollfd p{c_.fd, POLLIN, 0};
            const int wait = ms_until(std::min(deadline, idle_end));
            if (wait == 0) return false;
            const int ready = ::poll(&p, 1, wait);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
        }
    }

    bool read_exact(char* out, std::size_t size) {
        while (size > 0) {
            auto n = read(out, size);
            if (n <= 0) return false;
            out += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    /// A line ending in CRLF (or LF), without its end; false past `limit` bytes or at the end.
    bool read_line(std::string& line, std::size_t limit) {
        line.clear();
        for (;;) {
            char c;
            if (read(&c, 1) != 1) return false;
            if (c == '\n') break;
            line += c;
            if (line.size() > limit + 1) return false;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line.size() <= limit;
    }

    connection& c_;
    const request_limits& limits_;
    const std::chrono::milliseconds read_timeout_, write_timeout_;
    phase phase_ = phase::head;
    clock::time_point deadline_ = clock::now();
    std::size_t head_bytes_ = 0;
    std::size_t body_left_ = 0;
    std::array<char, 16 * 1024> buffer_;
    std::size_t buffer_at_ = 0, buffer_end_ = 0;
    /// A decoded chunked body, read before the library's own reading of the body.
    std::string replay_;
    std::size_t replay_at_ = 0;
};

thread_local guarded_server::connection* guarded_server::current_ = nullptr;
thread_local guarded_server::connection_stream* guarded_server::current_stream_ = nullptr;

namespace {

/// The request as the library made it: it passes it to the access check as const, but owns it and
/// reads its headers again for the body that follows.
httplib::Request& own(const httplib::Request& req) { return const_cast<httplib::Request&>(req); }

void replace_header(httplib::Request& req, const char* name, const std::string& value) {
    req.headers.erase(name);
    if (!value.empty()) req.headers.emplace(name, value);
}

}  // namespace

guarded_server::guarded_server(request_limits limits) : limits_(limits) {
    set_payload_max_length(limits_.max_body);
    Server::set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        auto* c = current_;
        if (c && c->refusal) {
            send_error(res, c->refusal, c->refusal_text);
            replace_header(own(req), "Connection", "close");
            c->close_after = true;
            return HandlerResponse::Handled;
        }
        if (check_ && check_(req, res) == HandlerResponse::Handled) {
            if (c && c->body != framing::none) {
                // The body is not read: the connection cannot go on after it.
                c->close_after = true;
                replace_header(own(req), "Connection", "close");
            }
            return HandlerResponse::Handled;
        }
        if (c) {
            {
                std::lock_guard lock(mutex_);
                c->proven = true;
            }
            if (c->body == framing::chunked && !take_chunked_body(*c, own(req), res)) return HandlerResponse::Handled;
        }
        return HandlerResponse::Unhandled;
    });
}

void guarded_server::set_access_check(HandlerWithResponse check) { check_ = std::move(check); }

bool guarded_server::take_chunked_body(connection& c, httplib::Request& req, httplib::Response& res) {
    const int status = current_stream_ ? current_stream_->read_chunked(limits_.max_body) : 400;
    if (status) {
        send_error(res, status,
                   status == 413 ? "the request body is too large" : "the request's chunked body is malformed");
        c.close_after = true;
        replace_header(req, "Connection", "close");
        return false;
    }
    // The library reads the decoded body as one of known length.
    replace_header(req, "Transfer-Encoding", "");
    replace_header(req, "Content-Length", std::to_string(current_stream_->replay_size()));
    return true;
}

void guarded_server::close_connections() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (auto* c : connections_) ::shutdown(c->fd, SHUT_RDWR);
}

std::size_t guarded_server::open_connections() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

std::size_t guarded_server::unproven_connections() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(connections_.begin(), connections_.end(), [](auto* c) { return !c->proven && !c->evicted; }));
}

void guarded_server::admit(connection& c) {
    std::lock_guard lock(mutex_);
    if (closing_) ::shutdown(c.fd, SHUT_RDWR);
    // The oldest connections that have shown no token make room for the new one.
    std::size_t unproven = 0;
    for (auto* o : connections_) unproven += !o->proven && !o->evicted;
    for (auto it = connections_.begin(); unproven >= limits_.max_unproven && it != connections_.end(); ++it) {
        if ((*it)->proven || (*it)->evicted) continue;
        (*it)->evicted = true;
        ::shutdown((*it)->fd, SHUT_RDWR);
        --unproven;
    }
    connections_.push_back(&c);
}

void guarded_server::linger(connection& c) {
    // A socket closed with a body still coming in answers the client with a reset, which can
    // destroy the refusal before the client reads it: the sending side ends first, and what still
    // comes is read and dropped for a moment (not kept, and not waited for at shut-down).
    ::shutdown(c.fd, SHUT_WR);
    const auto end = clock::now() + linger_time;
    char sink[16 * 1024];
    for (;;) {
        pollfd p{c.fd, POLLIN, 0};
        const int wait = ms_until(end);
        if (wait == 0 || ::poll(&p, 1, wait) <= 0) return;
        auto n = ::recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return;
    }
}

void guarded_server::leave(connection& c) {
    std::lock_guard lock(mutex_);
    connections_.remove(&c);
}

bool guarded_server::process_and_close_socket(socket_t sock) {
    connection c;
    c.fd = sock;
    admit(c);
    const std::chrono::milliseconds read_timeout(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
    const std::chrono::milliseconds write_timeout(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
    connection_stream strm(c, limits_, read_timeout, write_timeout);
    current_ = &c;
    current_stream_ = &strm;
    bool ok = false;
    auto count = keep_alive_max_count_;
    // The first request's head must be in within head_time of the connection's start; a later
    // one's first byte within the keep-alive time, and its head within head_time of that.
    auto first_byte = c.started + limits_.head_time;
    auto head_deadline = first_byte;
    while (svr_sock_ != INVALID_SOCKET && count > 0 && strm.next_request(first_byte, head_deadline)) {
        c.body = framing::none;
        c.refusal = 0;
        c.close_after = false;
        bool closed = false;
        ok = process_request(strm, count == 1, closed, [&](httplib::Request& req) {
            const auto te = req.get_header_value("Transfer-Encoding");
            const bool has_length = req.has_header("Content-Length");
            std::size_t budget = 0;
            auto refuse = [&](int status, const char* text) {
                c.refusal = status;
                c.refusal_text = text;
            };
            if (!te.empty()) {
                c.body = framing::chunked;
                // Anything but plain chunks (or chunks with a length beside them) is not read.
                if (::strcasecmp(te.c_str(), "chunked") != 0 || has_length)
                    refuse(400, "only a chunked transfer coding is taken, without a Content-Length");
            } else if (has_length) {
                c.body = framing::length;
                const auto text = req.get_header_value("Content-Length");
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), budget);
                if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
                    req.get_header_value_count("Content-Length") != 1)
                    refuse(400, "the Content-Length is not a number");
                else if (budget > limits_.max_body)
                    refuse(413, "the request body is too large");
            }
            if (c.refusal) budget = 0;
            // A chunked body is read by the access check, once the request has passed it.
            strm.begin_body(c.body == framing::chunked && !c.refusal ? std::numeric_limits<std::size_t>::max() : budget,
                            clock::now() + limits_.body_time);
        });
        if (!ok || closed || c.close_after) break;
        --count;
        first_byte = clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
        head_deadline = clock::time_point::max();
    }
    current_ = nullptr;
    current_stream_ = nullptr;
    if (c.close_after) linger(c);
    leave(c);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace pelorine::player::web
