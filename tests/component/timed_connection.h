#pragma once

// A connection for tests of the reader thread: reads wait for queued bytes with the serial link's
// time-outs (a read of n bytes returns when n bytes are there, after a gap of more than 100 ms
// following a received byte, or 200 + 10 x n ms after it began), so that a reader polling it
// behaves as it does on a port. Records every call in order, with the time of each, and notes a
// disconnect that comes while a read is still under way. Any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "link/connection.h"

namespace component_tests {

using steady = std::chrono::steady_clock;

class timed_connection final : public pelorine::connection {
public:
    struct event {
        std::string what;  ///< "connect", "disconnect", "set_port(COM4)", "write 59", "read 4 -> 4"
        steady::time_point at;
    };

    /// What connect returns.
    bool connect_result = true;
    /// Runs inside connect, before it returns (to look at the state activation has reached).
    std::function<void()> on_connect;
    /// Runs inside every write and send, with the bytes (to look at the state a command runs in).
    std::function<void(const std::vector<std::uint8_t>&)> on_write;

    /// Queues bytes the phone sends; a waiting read takes them at once.
    void feed(const std::string& bytes);
    std::vector<event> events() const;
    /// The bytes of every write and send, concatenated.
    std::vector<std::uint8_t> output() const;
    /// Waits until a read is under way (or the time runs out).
    bool wait_for_read(std::chrono::milliseconds limit) const;
    bool read_in_progress() const;
    /// A disconnect came while a read was under way: the port would have closed under the reader.
    bool disconnected_during_read() const;
    std::size_t pending() const;

    bool connect() override;
    void disconnect() override;
    std::int32_t write(const void* data, std::uint32_t length) override;
    std::int32_t send(std::span<const std::uint8_t> bytes) override;
    std::int32_t read(void* data, std::uint32_t length) override;
    void set_port(std::string port_name) override;

private:
    void note(std::string what);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<std::uint8_t> input_;
    std::vector<event> events_;
    std::vector<std::uint8_t> output_;
    int reads_ = 0;
    bool disconnected_during_read_ = false;
};

}  // namespace component_tests
