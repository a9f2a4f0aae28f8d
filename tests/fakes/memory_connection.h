#pragma once

// An in-memory connection. The test queues the bytes the phone sends; a read takes what is queued,
// up to the length asked, without waiting (an empty queue reads 0, like a silent link whose time-out
// ran out). Every write and send is recorded as a chunk of its own, so that a test can see how a
// reply was handed to the link. Any thread: the protocol's main thread and its listing worker may
// use it at the same time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "link/connection.h"
#include "tests/support/bytes.h"

namespace fakes {

using test_support::bytes;
using test_support::bytes_of;
using test_support::hex;

/// The code of a command as the reader packs it: the first letter in the lowest 8 bits. Written
/// apart from the engine's own command_code, so that a test does not check the code with itself.
std::uint32_t code_of(std::string_view letters);

class memory_connection final : public pelorine::connection {
public:
    enum class call { write, send };
    struct chunk {
        call kind;
        bytes data;
    };

    /// Queues bytes; reads run across the ends of earlier feeds.
    void feed(const bytes& data);
    void feed(std::string_view text) { feed(bytes_of(text)); }
    /// Queues bytes that a read cannot run across: a read that reaches the end of this chunk (or
    /// starts before it) returns short there, as a serial read does when the sender pauses.
    void feed_chunk(const bytes& data);
    /// Bytes queued and not yet read.
    std::size_t pending() const;
    /// The length asked by every read so far, in order.
    std::vector<std::uint32_t> read_lengths() const;

    /// Every write and send so far, in order.
    std::vector<chunk> chunks() const;
    /// All bytes written, concatenated.
    bytes output() const;
    void clear_output();
    /// Total bytes handed to write and send.
    std::uint64_t bytes_written() const;
    /// When false, writes are counted but not kept (for benchmarks).
    void keep_output(bool keep);
    /// Each write and send waits this long after recording its bytes, to widen race windows.
    void set_write_delay(std::chrono::microseconds delay);
    /// While held, every send waits (before anything is recorded) until the hold is lifted.
    void hold_sends(bool hold);
    /// Waits until at least `count` sends are waiting on the hold; false when the time runs out.
    bool wait_for_held_sends(std::size_t count, std::chrono::milliseconds limit) const;

    bool connected() const;
    std::string port() const;

    bool connect() override;
    void disconnect() override;
    std::int32_t write(const void* data, std::uint32_t length) override;
    std::int32_t send(const pelorine::message_buffer& buffer) override;
    std::int32_t read(void* data, std::uint32_t length) override;
    void set_port(std::string port_name) override;

private:
    std::int32_t record(call kind, const void* data, std::uint32_t length);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool hold_ = false;
    std::size_t held_ = 0;
    std::deque<std::uint8_t> input_;
    /// Offsets (counted from the first byte ever fed) at which a read stops.
    std::deque<std::uint64_t> stops_;
    std::uint64_t fed_ = 0;
    std::uint64_t consumed_ = 0;
    std::vector<std::uint32_t> read_lengths_;
    std::vector<chunk> chunks_;
    std::uint64_t written_ = 0;
    bool keep_ = true;
    std::chrono::microseconds delay_{0};
    bool connected_ = false;
    std::string port_;
};

}  // namespace fakes
