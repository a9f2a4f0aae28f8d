#pragma once

#include <cstdint>
#include <string>

#include "host/helpers.h"
#include "link/connection.h"

namespace pelorine {

// The link's time-outs, which the reader thread's pacing rests on.
inline constexpr int read_gap_ms = 100;
inline constexpr int read_total_base_ms = 200;
inline constexpr int read_total_per_byte_ms = 10;
inline constexpr int write_total_base_ms = 500;
inline constexpr int write_total_per_byte_ms = 10;

/// Reads up to length bytes from a non-blocking descriptor (terminal, pseudo-terminal, socket,
/// pipe) with the link's time-outs: returns when length bytes arrived, after a gap of more than
/// read_gap_ms following a received byte, or read_total_base_ms + read_total_per_byte_ms x length
/// after the call began. A descriptor that has hung up (or is not open) is treated like a silent
/// link: the call sleeps out its time-out, so that a caller reading in a loop never spins.
std::int32_t timed_read(int fd, void* data, std::uint32_t length);

/// Writes length bytes to a non-blocking descriptor, over partial writes, until all are written,
/// the descriptor fails or hangs up, or write_total_base_ms + write_total_per_byte_ms x length
/// have passed. Returns the count written. A socket whose peer is gone gives a short count, not
/// SIGPIPE.
std::int32_t timed_write(int fd, const void* data, std::uint32_t length);

/// The connection to the phone over a serial device (a Bluetooth serial port, a pseudo-terminal).
/// connect, disconnect and set_port run on the main thread while no read or write is under way.
/// read runs on one thread at a time (the reader, or the main thread while the reader waits in its
/// hand-off). write and send may come from the main thread and the listing worker; there is no
/// lock here, the protocol engine orders its replies.
class bluetooth_connection final : public connection {
public:
    bluetooth_connection() = default;
    ~bluetooth_connection() override;
    bluetooth_connection(const bluetooth_connection&) = delete;
    bluetooth_connection& operator=(const bluetooth_connection&) = delete;

    bool connect() override;
    void disconnect() override;
    std::int32_t write(const void* data, std::uint32_t length) override;
    std::int32_t send(const message_buffer& buffer) override;
    std::int32_t read(void* data, std::uint32_t length) override;
    void set_port(std::string port_name) override;

private:
    /// The device as the settings name it ("COM4", "/dev/rfcomm0", possibly upper-cased).
    std::string port_name;
    /// The open device; invalid while closed.
    host::unique_fd handle;
};

}  // namespace pelorine
