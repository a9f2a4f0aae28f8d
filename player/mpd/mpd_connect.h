#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/helpers.h"
#include "player/mpd/mpd_address.h"
#include "player/runtime/event_loop.h"

namespace pelorine::player::mpd {

/// Connects to MPD without blocking the loop: a non-blocking connect to each address in turn,
/// then MPD's welcome line, all through watches and one time-out timer. The host name is resolved
/// with getaddrinfo (instant for addresses and names in /etc/hosts). Main thread only; dropping the
/// object cancels the attempt.
class connector {
public:
    /// On success: the connected socket and the welcome line ("OK MPD 0.23.5", no newline).
    using done_fn = std::function<void(host::unique_fd fd, std::string welcome, std::string error)>;

    connector(event_loop& loop, const address& a, std::chrono::milliseconds timeout, done_fn done);
    ~connector();
    connector(const connector&) = delete;
    connector& operator=(const connector&) = delete;

private:
    struct target {
        int family;
        std::vector<unsigned char> sockaddr_bytes;
    };
    void try_next();
    void on_writable();
    void on_readable();
    void finish(std::string error);
    void clear_watch();

    event_loop& loop_;
    done_fn done_;
    std::vector<target> targets_;
    std::size_t next_ = 0;
    host::unique_fd fd_;
    std::optional<event_loop::watch_id> watch_;
    std::optional<event_loop::timer_id> timer_;
    std::string welcome_;
    std::string last_error_;
    /// Gone with this object, so that a failure posted to the loop finds out.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pelorine::player::mpd
