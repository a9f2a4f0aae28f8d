#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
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
    std::string gone_for_good() const override;

private:
    bool open_port(bool announce_failure);
    /// Whether `port_path` leads to the pseudo-terminal that hung up; fills the failure reason
    /// when it does.
    bool refuse_gone_pty(const std::string& port_path);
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
    /// A pseudo-terminal slave as the port reached it: its device number ("/dev/pts/N"), and when
    /// the port's name is a symbolic link, that link itself (a link replaced by a new one, as
    /// udev does for a new device, is another port; its inode number may be the old one's, its
    /// change time is its own).
    struct pty_identity {
        dev_t device = 0;
        bool via_link = false;
        dev_t link_file_system = 0;
        ino_t link_inode = 0;
        timespec link_changed{};
        std::string path;
    };
    /// Whether `port_path` now leads to the pseudo-terminal that hung up, whose device number
    /// `device` is.
    bool is_gone_pty(const std::string& port_path, dev_t device) const;

    /// The pseudo-terminal open now; nothing for any other device.
    std::optional<pty_identity> open_pty_;
    /// The pseudo-terminal that hung up last: its number goes to the next program that asks for
    /// a pseudo-terminal, so the quiet retries never open it again. connect forgets it. Main
    /// thread.
    std::optional<pty_identity> gone_pty_;
    /// After a failed open: the port's path when it names a pseudo-terminal directly that is not
    /// there, else empty. Main thread.
    std::string missing_pty_;
    mutable std::mutex reason_mutex_;
    std::string failure_reason_;
};

}  // namespace pelorine
