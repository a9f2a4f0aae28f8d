#pragma once

#include <cstdint>
#include <string>

namespace pelorine {

class message_buffer;

/// The byte stream to the phone. `read` is called by the reader thread and, while the reader waits
/// in its hand-off, by the main thread; never by both at once. `send` and `write` are called from
/// the main thread and from the listing worker.
class connection {
public:
    /// Opens the port named by set_port; true when it is open.
    virtual bool connect() = 0;
    /// Closes the port if it is open.
    virtual void disconnect() = 0;
    /// Writes raw bytes; returns the count written.
    virtual std::int32_t write(const void* data, std::uint32_t length) = 0;
    /// Writes the buffer's used bytes from the start of its storage; returns the count written.
    virtual std::int32_t send(const message_buffer& buffer) = 0;
    /// Reads up to length bytes: returns when length bytes arrived, after a gap of more than 100 ms
    /// following a received byte, or 200 + 10 x length ms after the call began. Returns the count.
    virtual std::int32_t read(void* data, std::uint32_t length) = 0;
    /// Names the port for the next connect.
    virtual void set_port(std::string port_name) = 0;

    virtual ~connection() = default;
};

}  // namespace pelorine
