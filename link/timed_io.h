#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pelorine {

// The link's time-outs, which the reader thread's pacing rests on.
inline constexpr int read_gap_ms = 100;
inline constexpr int read_total_base_ms = 200;
inline constexpr int read_total_per_byte_ms = 10;
inline constexpr int write_total_base_ms = 500;
inline constexpr int write_total_per_byte_ms = 10;
/// A read whose first byte has not come by then gives up, however long its total time-out: the
/// main thread reads argument bodies of up to 65,535 bytes, and a wait there is the whole host's.
inline constexpr int read_first_byte_ms = 1000;
/// A write gives up when the peer has taken nothing for this long, whatever its size.
inline constexpr int write_stall_ms = 2000;

/// How a read or write ended.
enum class io_end {
    /// Every byte asked for was moved.
    complete,
    /// A time-out ran out first (total, gap, first byte or stall).
    timed_out,
    /// The peer hung up or the device failed: later transfers will not move a byte either.
    hung_up,
    /// The transfer was woken (deactivation, shut-down) and ended at once.
    woken,
};

struct io_result {
    std::uint32_t count = 0;
    io_end end = io_end::complete;
};

/// The system as the time-out logic sees it: a clock, a wait for readiness, and single transfers.
/// The real one is a descriptor with a wake-up descriptor beside it; the fuzz target and the unit
/// tests give a virtual clock. Owned by the one thread that runs the transfer.
class io_port {
public:
    using clock = std::chrono::steady_clock;
    enum ready : unsigned {
        ready_none = 0,
        /// The descriptor can be read (or written) without blocking.
        ready_transfer = 1,
        /// Hung up or failed (POLLHUP, POLLERR, POLLNVAL).
        ready_hang_up = 2,
        /// The wake-up descriptor is set.
        ready_woken = 4,
    };

    virtual clock::time_point now() = 0;
    /// Waits at most `timeout` (0: does not wait) for the descriptor to become readable (or
    /// writable), to hang up, or for the wake-up; returns the ready bits.
    virtual unsigned wait(bool for_write, std::chrono::milliseconds timeout) = 0;
    /// One read or write: the count moved (> 0), 0 at end of file, or -errno.
    virtual long read_some(std::uint8_t* data, std::size_t length) = 0;
    virtual long write_some(const std::uint8_t* data, std::size_t length) = 0;
    /// The device behind the descriptor has been removed while it was open.
    virtual bool vanished() = 0;

protected:
    ~io_port() = default;
};

/// Reads up to length bytes with the link's time-outs: returns when length bytes arrived, after a
/// gap of more than read_gap_ms following a received byte, read_first_byte_ms after the call
/// began when no byte came, or at the latest read_total_base_ms + read_total_per_byte_ms x length
/// after it began. A hang-up or a wake-up ends it at once with what arrived. Bytes already waiting
/// when a late look finds the gap passed (the calling thread held off the processor) still count.
/// `first_byte_ms` replaces read_first_byte_ms for bytes that follow ones just received
/// (read_gap_ms: a command's argument, which the main thread reads).
io_result timed_read(io_port& port, void* data, std::uint32_t length, int first_byte_ms = read_first_byte_ms);

/// Writes length bytes over partial writes until all are written, the peer hangs up, the wake-up
/// comes, the peer has taken nothing for write_stall_ms, or write_total_base_ms +
/// write_total_per_byte_ms x length have passed.
io_result timed_write(io_port& port, const void* data, std::uint32_t length);

/// The real port: a non-blocking descriptor (terminal, pseudo-terminal, socket, pipe) and an
/// optional eventfd whose being set wakes every wait. Sockets are written with MSG_NOSIGNAL, so a
/// peer that has gone gives a short count, not SIGPIPE.
class fd_port final : public io_port {
public:
    explicit fd_port(int fd, int wake_fd = -1) : fd_(fd), wake_fd_(wake_fd) {}
    clock::time_point now() override { return clock::now(); }
    unsigned wait(bool for_write, std::chrono::milliseconds timeout) override;
    long read_some(std::uint8_t* data, std::size_t length) override;
    long write_some(const std::uint8_t* data, std::size_t length) override;
    bool vanished() override;

private:
    int fd_;
    int wake_fd_;
    bool maybe_socket_ = true;
};

/// timed_read and timed_write on a descriptor without a wake-up; the count moved.
std::int32_t timed_read(int fd, void* data, std::uint32_t length);
std::int32_t timed_write(int fd, const void* data, std::uint32_t length);

}  // namespace pelorine
