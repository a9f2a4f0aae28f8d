#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pelorine {

/// The byte stream to the phone. `read` is called by the reader thread and, while the reader waits
/// in its hand-off, by the main thread; never by both at once. `send` and `write` are called from
/// the main thread and from the listing worker. connect, connect_quietly, disconnect and set_port
/// run on the main thread, and gone_for_good; hung_up, wake and failure_reason on any thread.
class connection {
public:
    /// Opens the port named by set_port; true when it is open.
    virtual bool connect() = 0;
    /// Closes the port if it is open.
    virtual void disconnect() = 0;
    /// Writes raw bytes; returns the count written.
    virtual std::int32_t write(const void* data, std::uint32_t length) = 0;
    /// Writes a whole reply; returns the count written.
    virtual std::int32_t send(std::span<const std::uint8_t> bytes) = 0;
    /// Reads up to length bytes: returns when length bytes arrived, after a gap of more than 100 ms
    /// following a received byte, or 200 + 10 x length ms after the call began. Returns the count.
    virtual std::int32_t read(void* data, std::uint32_t length) = 0;
    /// read for bytes that follow ones just received (a command's argument): a first byte that
    /// has not come within the byte gap (100 ms) ends it too, so that a phone that stops in the
    /// middle of a command holds its reader, here the main thread, no longer than that.
    virtual std::int32_t read_following(void* data, std::uint32_t length) { return read(data, length); }
    /// Names the port for the next connect.
    virtual void set_port(std::string port_name) = 0;

    /// connect for the retries while waiting for the phone: an open that fails writes nothing.
    virtual bool connect_quietly() { return connect(); }
    /// True once the peer hung up or the device went away, until the next connect: reads and
    /// writes will not move a byte again.
    virtual bool hung_up() const { return false; }
    /// Ends every read and write under way at once, and makes later ones return at once, until
    /// the next connect (deactivation and shut-down call it before they wait for the threads).
    virtual void wake() {}
    /// Why the last connect failed, in the system's words ("/dev/rfcomm0: No such file or
    /// directory"); empty when it did not.
    virtual std::string failure_reason() const { return {}; }
    /// After a hang-up or a failed connect: why waiting for the port cannot bring the phone back
    /// (a pseudo-terminal named directly that hung up or is gone, whose number the system gives to
    /// the next program that asks for one), for the console; empty when waiting may help.
    virtual std::string gone_for_good() const { return {}; }

    virtual ~connection() = default;
};

}  // namespace pelorine
