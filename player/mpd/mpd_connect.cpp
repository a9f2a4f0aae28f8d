/*
 * Opens a connection to MPD without blocking on connect or read, and hands over the descriptor
 * with the welcome line. The constructor collects the socket addresses and starts the timer, and
 * try_next() takes them in turn. Each goes from writable (connect has ended) to readable (welcome
 * has come), and a failure on the way moves on to the next. Success and finish() both stop the
 * watch and the timer before they call done.
 */
#include "player/mpd/mpd_connect.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelorine::player::mpd {
namespace {

/// Longest welcome line taken ("OK MPD 0.23.12" is 15 bytes).
constexpr std::size_t max_welcome_bytes = 256;

}  // namespace

connector::connector(event_loop& loop, const address& a, std::chrono::milliseconds timeout, done_fn done)
    : loop_(loop), done_(std::move(done)) {
    if (a.is_local_socket()) {
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        std::string path = a.host;
        // A path of exactly the array's size is refused too, which leaves room for the ending NUL.
        if (path.size() >= sizeof(un.sun_path)) {
            last_error_ = "socket path too long";
        } else {
            std::memcpy(un.sun_path, path.data(), path.size());
            if (path.front() == '@') un.sun_path[0] = '\0';  // abstract socket
            // A file path counts its NUL, an abstract name must not, since each byte counted is
            // part of that name. With sun_path at offset 2, "/run/mpd/socket" gives 2 + 15 + 1 =
            // 18 and "@mpd" gives 2 + 4 = 6.
            auto size = offsetof(sockaddr_un, sun_path) + path.size() + (path.front() == '@' ? 0 : 1);
            const auto* bytes = reinterpret_cast<const unsigned char*>(&un);
            targets_.push_back({AF_UNIX, std::vector<unsigned char>(bytes, bytes + size)});
        }
    } else {
        addrinfo hints{};
        // Both IPv6 and IPv4 addresses are wanted; they are tried in the order getaddrinfo returns
        // them.
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
        addrinfo* found = nullptr;
        int r = ::getaddrinfo(a.host.c_str(), std::to_string(a.port).c_str(), &hints, &found);
        if (r != 0) {
            last_error_ = ::gai_strerror(r);
        } else {
            for (auto* p = found; p; p = p->ai_next) {
                const auto* bytes = reinterpret_cast<const unsigned char*>(p->ai_addr);
                targets_.push_back({p->ai_family, std::vector<unsigned char>(bytes, bytes + p->ai_addrlen)});
            }
            ::freeaddrinfo(found);
        }
    }
    // One timer covers all targets together, from here on; the name lookup above is already over.
    timer_ = loop_.add_timer(timeout, [this] {
        // The timer has fired, so its id is dropped before finish() would cancel it.
        timer_.reset();
        finish("timed out");
    });
    try_next();
}

connector::~connector() {
    // The watch and the timer capture this, so they must go before the object does. done is not
    // called.
    clear_watch();
    if (timer_) loop_.cancel_timer(*timer_);
}

void connector::clear_watch() {
    if (watch_) loop_.remove_watch(*watch_);
    watch_.reset();
}

void connector::try_next() {
    // The watch goes before the descriptor is closed, or the loop would poll a number that is
    // closed or already reused.
    clear_watch();
    fd_.reset();
    while (next_ < targets_.size()) {
        // Advanced before the attempt, so that a target that fails is not tried again.
        const auto& t = targets_[next_++];
        int fd = ::socket(t.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            last_error_ = std::strerror(errno);
            continue;
        }
        fd_.reset(fd);
        int r = ::connect(fd, reinterpret_cast<const sockaddr*>(t.sockaddr_bytes.data()),
                          static_cast<socklen_t>(t.sockaddr_bytes.size()));
        if (r == 0 || errno == EINPROGRESS || errno == EAGAIN) {
            watch_ = loop_.add_watch(fd, POLLOUT, [this](short) { on_writable(); });
            return;
        }
        last_error_ = std::strerror(errno);
        fd_.reset();
    }
    // Nothing left to try: report from the loop, so that the caller's state is settled first.
    loop_.post([this, alive = std::weak_ptr<bool>(alive_),
                error = last_error_.empty() ? std::string("no address") : last_error_] {
        if (alive.lock()) finish(error);
    });
}

void connector::on_writable() {
    int error = 0;
    socklen_t size = sizeof(error);
    // Writable means only that the connect has ended; SO_ERROR holds whether it succeeded.
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) {
        last_error_ = std::strerror(error);
        try_next();
        return;
    }
    clear_watch();
    watch_ = loop_.add_watch(fd_.get(), POLLIN, [this](short) { on_readable(); });
}

void connector::on_readable() {
    char buf[max_welcome_bytes];
    // Asks only for what is left of the limit: after 250 bytes, at most 6. It never asks for 0,
    // which would look like a closed connection, because 255 bytes without a newline end the
    // attempt below.
    ssize_t n = ::read(fd_.get(), buf, sizeof(buf) - welcome_.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        last_error_ = n == 0 ? "connection closed" : std::strerror(errno);
        try_next();
        return;
    }
    welcome_.append(buf, static_cast<std::size_t>(n));
    auto newline = welcome_.find('\n');
    if (newline == std::string::npos) {
        // An overlong line ends the whole attempt, without trying the remaining targets.
        if (welcome_.size() >= max_welcome_bytes - 1) finish("no welcome from MPD");
        return;
    }
    // MPD says nothing more before a command, so the line is all there is.
    welcome_.resize(newline);
    clear_watch();
    if (timer_) loop_.cancel_timer(*timer_);
    timer_.reset();
    auto done = std::move(done_);
    // Ownership of the open descriptor passes to the callback, and the empty error marks success.
    // No member is used afterwards.
    if (done) done(std::move(fd_), std::move(welcome_), {});
}

void connector::finish(std::string error) {
    // The timer and the posted report can both lead here; once done_ has been given away there is
    // nothing more to report.
    if (!done_) return;
    clear_watch();
    if (timer_) loop_.cancel_timer(*timer_);
    timer_.reset();
    fd_.reset();
    auto done = std::move(done_);
    done(host::unique_fd(), {}, std::move(error));
}

}  // namespace pelorine::player::mpd
