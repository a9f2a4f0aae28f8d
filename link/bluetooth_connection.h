#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/helpers.h"
#include "link/connection.h"
#include "link/timed_io.h"

namespace pelorine {

/// The connection to the phone over a serial device (a Bluetooth serial port, a pseudo-terminal)
/// or a connected socket (the host's Bluetooth profile hands one over for the port "bluetooth").
/// connect, disconnect and set_port run on the main thread while no read or write is under way.
/// read runs on one thread at a time (the reader, or the main thread while the reader waits in its
/// hand-off). write and send may come from the main thread and the listing worker; there is no
/// lock here, the protocol engine orders its replies. wake, hung_up and failure_reason: any thread.
class bluetooth_connection final : public connection {
public:
    bluetooth_connection();
    ~bluetooth_connection() override;
    bluetooth_connection(const bluetooth_connection&) = delete;
    bluetooth_connection& operator=(const bluetooth_connection&) = delete;

    bool connect() override;
    bool connect_quietly() override;
    void disconnect() override;
    std::int32_t write(const void* data, std::uint32_t length) override;
    std::int32_t send(std::span<const std::uint8_t> bytes) override;
    std::int32_t read(void* data, std::uint32_t length) override;
    std::int32_t read_following(void* data, std::uint32_t length) override;
    void set_port(std::string port_name) override;
    bool hung_up() const override { return hung_up_.load(); }
    void wake() override;
    std::string failure_reason() const override;

private:
    bool open_port(bool announce_failure);
    /// Notes how a transfer ended and returns its count.
    std::int32_t finished(io_result r);

    /// The device as the settings name it ("COM4", "/dev/rfcomm0", "bluetooth", possibly
    /// upper-cased).
    std::string port_name;
    /// The open device or socket; invalid while closed.
    host::unique_fd handle;
    /// An eventfd, set by wake() and cleared by connect; every wait of a transfer watches it.
    host::unique_fd wake_fd_;
    std::atomic<bool> woken_{false};
    std::atomic<bool> hung_up_{false};
    mutable std::mutex reason_mutex_;
    std::string failure_reason_;
};

}  // namespace pelorine
