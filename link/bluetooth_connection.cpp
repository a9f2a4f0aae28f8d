#include "link/bluetooth_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "host/core.h"

namespace pelorine {

bluetooth_connection::bluetooth_connection() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

bluetooth_connection::~bluetooth_connection() { disconnect(); }

bool bluetooth_connection::connect() { return open_port(true); }

bool bluetooth_connection::connect_quietly() { return open_port(false); }

bool bluetooth_connection::open_port(bool announce_failure) {
    disconnect();
    std::uint64_t drained = 0;
    if (wake_fd_) [[maybe_unused]]
        auto n = ::read(wake_fd_.get(), &drained, sizeof drained);
    woken_.store(false);
    hung_up_.store(false);

    const std::string line = "Connecting to serial port " + port_name;
    if (announce_failure) host::console::print(line);
    std::string path = std::string(host::device_prefix) + port_name;
    handle = host::uCreateFile(path.c_str(), host::GENERIC_READ | host::GENERIC_WRITE, 0, nullptr, host::OPEN_EXISTING,
                               0, 0);
    {
        std::lock_guard lock(reason_mutex_);
        failure_reason_ = handle ? std::string() : host::device_open_failure();
    }
    if (handle) {
        // A device that has hung up already (the slave of a pseudo-terminal whose master is gone,
        // still there for a moment) opens but would be lost at the first read: it is not there.
        pollfd p{handle.get(), 0, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            disconnect();
            std::lock_guard lock(reason_mutex_);
            failure_reason_ = host::device_path(port_name) + ": the device has hung up";
        }
    }
    if (!handle) return false;
    // A quiet retry that succeeds shows what a first attempt shows.
    if (!announce_failure) host::console::print(line);

    // A connected socket has no terminal settings to make: it moves bytes unchanged already.
    struct stat st {};
    if (::fstat(handle.get(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        host::console::print("Connected.");
        return true;
    }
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
    if (::isatty(handle.get())) ::ioctl(handle.get(), TIOCNXCL);
    handle.reset();
}

void bluetooth_connection::wake() {
    woken_.store(true);
    if (!wake_fd_) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_.get(), &one, sizeof one);
}

std::string bluetooth_connection::failure_reason() const {
    std::lock_guard lock(reason_mutex_);
    return failure_reason_;
}

std::int32_t bluetooth_connection::finished(io_result r) {
    if (r.end == io_end::hung_up) hung_up_.store(true);
    return static_cast<std::int32_t>(r.count);
}

std::int32_t bluetooth_connection::write(const void* data, std::uint32_t length) {
    if (woken_.load() || hung_up_.load()) return 0;
    fd_port port(handle.get(), wake_fd_.get());
    return finished(timed_write(port, data, length));
}

std::int32_t bluetooth_connection::send(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return 0;
    return write(bytes.data(), static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), UINT32_MAX)));
}

std::int32_t bluetooth_connection::read(void* data, std::uint32_t length) {
    if (woken_.load() || hung_up_.load()) return 0;
    fd_port port(handle.get(), wake_fd_.get());
    return finished(timed_read(port, data, length));
}

std::int32_t bluetooth_connection::read_following(void* data, std::uint32_t length) {
    if (woken_.load() || hung_up_.load()) return 0;
    fd_port port(handle.get(), wake_fd_.get());
    return finished(timed_read(port, data, length, read_gap_ms));
}

void bluetooth_connection::set_port(std::string name) { port_name = std::move(name); }

}  // namespace pelorine
