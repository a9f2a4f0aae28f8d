#include "link/timed_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace pelorine {
namespace {

using clock = io_port::clock;
using std::chrono::milliseconds;

constexpr std::uint32_t max_transfer = std::numeric_limits<std::int32_t>::max();

/// Milliseconds from now until deadline, rounded up so that a wait never ends before the deadline
/// (which would make the caller wait again at once); 0 once it has passed.
milliseconds left_until(clock::time_point deadline, clock::time_point now) {
    if (deadline <= now) return milliseconds(0);
    auto ms = std::chrono::ceil<milliseconds>(deadline - now);
    return std::min(ms, milliseconds(std::numeric_limits<int>::max()));
}

bool retry_at_once(long r) { return r == -EINTR; }
bool would_block(long r) { return r == -EAGAIN || r == -EWOULDBLOCK; }

}  // namespace

io_result timed_read(io_port& port, void* data, std::uint32_t length, int first_byte_ms) {
    const std::uint32_t n = std::min(length, max_transfer);
    if (n == 0) return {};
    auto* out = static_cast<std::uint8_t*>(data);
    const auto start = port.now();
    const auto total_deadline = start + milliseconds(read_total_base_ms + std::int64_t{read_total_per_byte_ms} * n);
    const auto first_byte_deadline = std::min(total_deadline, start + milliseconds(first_byte_ms));
    io_result result{0, io_end::timed_out};
    clock::time_point last_byte{};

    while (result.count < n) {
        const auto now = port.now();
        const auto deadline =
            result.count == 0 ? first_byte_deadline : std::min(total_deadline, last_byte + milliseconds(read_gap_ms));
        const auto left = left_until(deadline, now);
        // The gap found passed only now, long after the last read: this thread was held off the
        // processor (a busy machine), and what the link brought meanwhile came within the gap for
        // all the link can tell, so it is still taken, up to the total time-out.
        const bool late_look = left.count() == 0 && result.count > 0 && now < total_deadline;
        if (left.count() == 0 && !late_look) {
            // A silent link, or a device that went away without a word: removing a device node
            // does not always hang up what was opened from it.
            if (result.count == 0 && port.vanished()) result.end = io_end::hung_up;
            return result;
        }
        const unsigned ready = port.wait(false, left);
        if (late_look && ready == io_port::ready_none) return result;
        if (ready & io_port::ready_woken) {
            result.end = io_end::woken;
            return result;
        }
        if (ready & io_port::ready_transfer) {
            // Bytes that came before a hang-up are still read; the hang-up shows as end of file
            // or as an error after them.
            const long r = port.read_some(out + result.count, n - result.count);
            if (r > 0) {
                result.count += static_cast<std::uint32_t>(std::min<long>(r, n - result.count));
                last_byte = port.now();
                continue;
            }
            if (retry_at_once(r) || would_block(r)) continue;
            // End of file, EIO, ENXIO, ENODEV, ECONNRESET, ...: the peer or the device is gone.
            result.end = io_end::hung_up;
            return result;
        }
        if (ready & io_port::ready_hang_up) {
            result.end = io_end::hung_up;
            return result;
        }
    }
    result.end = io_end::complete;
    return result;
}

io_result timed_write(io_port& port, const void* data, std::uint32_t length) {
    const std::uint32_t n = std::min(length, max_transfer);
    if (n == 0) return {};
    const auto* in = static_cast<const std::uint8_t*>(data);
    const auto start = port.now();
    const auto total_deadline = start + milliseconds(write_total_base_ms + std::int64_t{write_total_per_byte_ms} * n);
    auto last_progress = start;
    io_result result{0, io_end::timed_out};

    while (result.count < n) {
        const long r = port.write_some(in + result.count, n - result.count);
        if (r > 0) {
            result.count += static_cast<std::uint32_t>(std::min<long>(r, n - result.count));
            last_progress = port.now();
            continue;
        }
        if (retry_at_once(r)) continue;
        if (r < 0 && !would_block(r)) {
            // EPIPE, ECONNRESET, EIO, ...: nothing more will be taken.
            result.end = io_end::hung_up;
            return result;
        }
        const auto deadline = std::min(total_deadline, last_progress + milliseconds(write_stall_ms));
        const auto left = left_until(deadline, port.now());
        if (left.count() == 0) return result;
        const unsigned ready = port.wait(true, left);
        if (ready & io_port::ready_woken) {
            result.end = io_end::woken;
            return result;
        }
        if ((ready & io_port::ready_hang_up) && !(ready & io_port::ready_transfer)) {
            result.end = io_end::hung_up;
            return result;
        }
    }
    result.end = io_end::complete;
    return result;
}

unsigned fd_port::wait(bool for_write, milliseconds timeout) {
    if (fd_ < 0) return ready_hang_up;
    pollfd p[2] = {{fd_, static_cast<short>(for_write ? POLLOUT : POLLIN), 0}, {wake_fd_, POLLIN, 0}};
    const int r = ::poll(p, wake_fd_ >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    if (r <= 0) return ready_none;
    unsigned out = ready_none;
    if (p[0].revents & (for_write ? POLLOUT : POLLIN)) out |= ready_transfer;
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) out |= ready_hang_up;
    if (wake_fd_ >= 0 && (p[1].revents & POLLIN)) out |= ready_woken;
    return out;
}

long fd_port::read_some(std::uint8_t* data, std::size_t length) {
    const ssize_t r = ::read(fd_, data, length);
    return r >= 0 ? static_cast<long>(r) : -errno;
}

long fd_port::write_some(const std::uint8_t* data, std::size_t length) {
    if (maybe_socket_) {
        // MSG_NOSIGNAL: a socket whose peer has gone gives EPIPE rather than a signal that ends
        // the process; descriptors that are not sockets take write.
        const ssize_t r = ::send(fd_, data, length, MSG_NOSIGNAL);
        if (r >= 0) return static_cast<long>(r);
        if (errno != ENOTSOCK) return -errno;
        maybe_socket_ = false;
    }
    const ssize_t r = ::write(fd_, data, length);
    return r >= 0 ? static_cast<long>(r) : -errno;
}

bool fd_port::vanished() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return true;
    return S_ISCHR(st.st_mode) && st.st_nlink == 0;
}

std::int32_t timed_read(int fd, void* data, std::uint32_t length) {
    fd_port port(fd);
    return static_cast<std::int32_t>(timed_read(port, data, length).count);
}

std::int32_t timed_write(int fd, const void* data, std::uint32_t length) {
    fd_port port(fd);
    return static_cast<std::int32_t>(timed_write(port, data, length).count);
}

}  // namespace pelorine
