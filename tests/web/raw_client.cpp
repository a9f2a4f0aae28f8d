/*
 * Speaks to a server on the loopback interface through plain POSIX sockets, and reads a process's
 * memory peak from /proc. The constructor tries to connect once, send() and read_all() move bytes
 * with poll() limiting each wait, and the destructor closes the descriptor. read_all() notes the
 * end of the connection in closed_, which closed_within() reports after draining the input.
 */
#include "tests/web/raw_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace web_test {

using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

raw_connection::raw_connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

raw_connection::~raw_connection() {
    if (fd_ >= 0) ::close(fd_);
}

bool raw_connection::send(std::string_view text) {
    while (!text.empty()) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 10000) <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE,
        // which would end the test process. MSG_DONTWAIT leaves the waiting to poll(), so a
        // partial write loops back to its time limit.
        auto n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string raw_connection::read_all(milliseconds wait) {
    std::string out;
    const auto end = steady::now() + wait;
    for (;;) {
        // Measured against a fixed end, so bytes that trickle in cannot extend the total wait.
        auto left = std::chrono::duration_cast<milliseconds>(end - steady::now()).count();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[65536];
        auto n = ::recv(fd_, buf, sizeof buf, 0);
        // Zero is an orderly close and a negative result an error such as a reset; both count as
        // closed.
        if (n <= 0) {
            closed_ = true;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool raw_connection::closed_within(milliseconds wait) {
    read_all(wait);
    return closed_;
}

int status_of(const std::string& answer) {
    // The prefix takes 9 characters and the code 3, hence 12: "HTTP/1.1 413" gives 413.
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
    return std::atoi(answer.substr(9, 3).c_str());
}

long peak_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace web_test
