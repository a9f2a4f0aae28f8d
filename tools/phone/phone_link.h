#pragma once

// The phone's end of the serial link: a device opened in raw mode, or the master side of a
// pseudo-terminal whose slave the PC opens as its port. One thread uses a link at a time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/phone/phone_replies.h"

namespace phone {

struct reply_timeouts {
    /// For the first byte of a reply, and between bytes while the reply is not complete.
    std::chrono::milliseconds reply{5000};
    /// Quiet time that ends a reply whose last field runs to its end ("INFOACK").
    std::chrono::milliseconds quiet{250};
};

struct reply_result {
    enum class outcome : std::uint8_t { ok, no_reply, short_reply, wrong_reply };
    outcome result = outcome::no_reply;
    std::vector<std::uint8_t> bytes;
    explicit operator bool() const { return result == outcome::ok; }
};

class phone_link {
public:
    /// Opens a device read-write; a terminal is put in raw mode (no echo, no line editing, no
    /// translation of any byte). Fills error and gives nothing on failure.
    static std::optional<phone_link> open_device(const std::string& path, std::string& error);
    /// Creates a pseudo-terminal in raw mode and keeps its master side; slave_path() names the
    /// device for the PC to open.
    static std::optional<phone_link> create_pty(std::string& error);
    /// Takes over a connected descriptor, such as a stream socket standing in for an RFCOMM
    /// connection; it is made non-blocking.
    static phone_link adopt(int fd);

    phone_link(phone_link&& o) noexcept;
    phone_link& operator=(phone_link&& o) noexcept;
    ~phone_link();
    phone_link(const phone_link&) = delete;
    phone_link& operator=(const phone_link&) = delete;

    int fd() const { return fd_; }
    const std::string& slave_path() const { return slave_path_; }
    bool is_pty() const { return !slave_path_.empty(); }

    /// Pseudo-terminal only: whether the PC has the slave side open right now.
    bool peer_present() const;
    /// Pseudo-terminal only: waits until the PC has opened the slave side; false on time-out.
    bool wait_for_peer(std::chrono::milliseconds limit) const;
    /// Pseudo-terminal only: waits until the PC has closed the slave side; false on time-out.
    bool wait_for_peer_gone(std::chrono::milliseconds limit) const;

    /// Writes every byte, waiting while the link is full; false when that takes longer than limit
    /// or the link fails.
    bool write_all(std::span<const std::uint8_t> bytes, std::chrono::milliseconds limit = std::chrono::seconds(5));
    /// Reads one reply of the given kind. Bytes beyond its end are kept for the next read.
    reply_result read_reply(reply_kind kind, const reply_timeouts& timeouts);
    /// Reads whatever arrives until the link has been quiet for `quiet` (after at most `limit`).
    std::vector<std::uint8_t> read_until_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
    /// Drops bytes that arrived and were not read.
    void discard_input();

private:
    phone_link(int fd, std::string slave_path) : fd_(fd), slave_path_(std::move(slave_path)) {}
    /// Waits up to `wait` for bytes and appends what arrives to pending_; false when nothing came.
    bool fill(std::chrono::milliseconds wait);

    int fd_ = -1;
    std::string slave_path_;
    std::vector<std::uint8_t> pending_;
};

}  // namespace phone
