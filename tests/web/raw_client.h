#pragma once

// A client that speaks to the host's web interface in raw bytes, for what a well-behaved client
// library never sends (requests cut off, bodies past the cap, foreign origins), and the host's
// peak memory. Every wait is bounded.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace web_test {

/// One TCP connection to 127.0.0.1:port, written and read as bytes.
class raw_connection {
public:
    explicit raw_connection(int port);
    ~raw_connection();
    raw_connection(const raw_connection&) = delete;
    raw_connection& operator=(const raw_connection&) = delete;

    bool connected() const { return connected_; }
    /// Sends all of text; false once the host has closed the connection (or stopped reading it).
    bool send(std::string_view text);
    /// What the host sends until it closes the connection, or until `wait` passes.
    std::string read_all(std::chrono::milliseconds wait = std::chrono::seconds(20));
    /// Whether the host closed the connection within `wait` (what it sent is dropped).
    bool closed_within(std::chrono::milliseconds wait);

private:
    int fd_;
    bool connected_ = false;
    bool closed_ = false;
};

/// The status of a raw answer ("HTTP/1.1 413 ..."); 0 when there is none.
int status_of(const std::string& answer);

/// A process's peak resident memory so far, in KiB (-1 when it cannot be read).
long peak_kib(pid_t pid);

}  // namespace web_test
