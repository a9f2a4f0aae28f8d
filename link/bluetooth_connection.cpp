#include "link/bluetooth_connection.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

#include "host/core.h"
#include "protocol/message_buffer.h"

namespace pelorine {

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint32_t max_transfer = std::numeric_limits<std::int32_t>::max();

/// Milliseconds from now until deadline for poll, rounded up so that a wait never ends before the
/// deadline (which would make the caller poll again at once); 0 once it has passed.
int poll_timeout(steady::time_point deadline) {
    auto left = deadline - steady::now();
    if (left <= steady::duration::zero()) return 0;
    auto ms = std::chrono::ceil<milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, std::numeric_limits<int>::max()));
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

std::int32_t timed_read(int fd, void* data, std::uint32_t length) {
    std::uint32_t n = std::min(length, max_transfer);
    if (n == 0) return 0;
    auto* out = static_cast<unsigned char*>(data);
    const auto total_deadline =
        steady::now() + milliseconds(read_total_base_ms + std::int64_t{read_total_per_byte_ms} * n);
    std::uint32_t got = 0;
    steady::time_point last_byte{};
    auto deadline = [&] {
        return got == 0 ? total_deadline : std::min(total_deadline, last_byte + milliseconds(read_gap_ms));
    };

    while (got < n) {
        int timeout = poll_timeout(deadline());
        if (timeout == 0) break;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;  // the deadline is checked at the top
        if (ready > 0 && (p.revents & POLLIN)) {
            ssize_t r = ::read(fd, out + got, n - got);
            if (r > 0) {
                got += static_cast<std::uint32_t>(r);
                last_byte = steady::now();
                continue;
            }
            if (r < 0 && (errno == EINTR || would_block(errno))) continue;
        }
        // End of file, EIO, POLLHUP, POLLERR, POLLNVAL or a failed poll: the device is gone for now.
        // Waiting out the time-out, as a silent link would, keeps a polling caller from spinning.
        std::this_thread::sleep_until(deadline());
        break;
    }
    return static_cast<std::int32_t>(got);
}

std::int32_t timed_write(int fd, const void* data, std::uint32_t length) {
    std::uint32_t n = std::min(length, max_transfer);
    const auto* in = static_cast<const unsigned char*>(data);
    const auto deadline = steady::now() + milliseconds(write_total_base_ms + std::int64_t{write_total_per_byte_ms} * n);
    std::uint32_t done = 0;
    bool maybe_socket = true;
    while (done < n) {
        // send with MSG_NOSIGNAL, so that a socket whose peer has gone gives EPIPE rather than a
        // signal that ends the process; descriptors that are not sockets take write.
        ssize_t r = maybe_socket ? ::send(fd, in + done, n - done, MSG_NOSIGNAL) : ::write(fd, in + done, n - done);
        if (r > 0) {
            done += static_cast<std::uint32_t>(r);
            continue;
        }
        if (r < 0 && maybe_socket && errno == ENOTSOCK) {
            maybe_socket = false;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (!(r < 0 && would_block(errno))) break;
        int timeout = poll_timeout(deadline);
        if (timeout == 0) break;
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && !(p.revents & POLLOUT)) break;  // hung up or failed: nothing will drain
    }
    return static_cast<std::int32_t>(done);
}

bluetooth_connection::~bluetooth_connection() { disconnect(); }

bool bluetooth_connection::connect() {
    disconnect();
    host::console::print("Connecting to serial port " + port_name);
    std::string path = std::string(host::device_prefix) + port_name;
    handle = host::uCreateFile(path.c_str(), host::GENERIC_READ | host::GENERIC_WRITE, 0, nullptr, host::OPEN_EXISTING,
                               0, 0);
    if (!handle) return false;

    // Raw mode is what the fixed time-outs of a serial port stand for here: bytes pass unchanged
    // and at once (8 bits, no parity, no XON/XOFF, no echo or line editing), and timed_read does
    // the timing. Speed, stop bits and hardware flow control stay as the driver has them; CLOCAL
    // and CREAD are set because without them a line that reports no carrier reads nothing.
    termios tio;
    bool raw = ::tcgetattr(handle.get(), &tio) == 0;
    if (raw) {
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        raw = ::tcsetattr(handle.get(), TCSANOW, &tio) == 0;
    }
    if (raw)
        host::console::print("Connected.");
    else
        host::console::error("Couldn't set timeouts on port, check your settings");
    return true;
}

void bluetooth_connection::disconnect() {
    if (!handle) return;
    // The exclusive flag outlives the descriptor on a pseudo-terminal whose master stays open;
    // clearing it lets the port be opened again.
    ::ioctl(handle.get(), TIOCNXCL);
    handle.reset();
}

std::int32_t bluetooth_connection::write(const void* data, std::uint32_t length) {
    return timed_write(handle.get(), data, length);
}

std::int32_t bluetooth_connection::send(const message_buffer& buffer) {
    if (!buffer.data()) return 0;
    return timed_write(handle.get(), buffer.data(), buffer.used());
}

std::int32_t bluetooth_connection::read(void* data, std::uint32_t length) {
    return timed_read(handle.get(), data, length);
}

void bluetooth_connection::set_port(std::string name) { port_name = std::move(name); }

}  // namespace pelorine
