#pragma once

// What the reader thread's tests observe it through. recording_link is the real connection on a
// pseudo-terminal (its time-outs are the link's own) with every call written into a shared log;
// recording_pause logs each pause the reader asks for and can hold the reader in it. The phone is
// the test, on the pty's master. Any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "link/bluetooth_connection.h"
#include "link/reader_pause.h"
#include "tools/phone/phone_link.h"

namespace component_tests {

/// Calls in the order they happened: "set_port", "connect", "disconnect", "read 4 -> 4",
/// "write 1", "pause 100".
class event_log {
public:
    void add(std::string what);
    std::vector<std::string> events() const;
    /// Waits until an event equal to `what` has been logged `count` times; false on time-out.
    bool wait_for(const std::string& what, std::size_t count = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
};

class recording_link final : public pelorine::connection {
public:
    explicit recording_link(event_log& log) : log_(log) {}

    /// When false, connect fails without opening anything, with this reason.
    bool connect_result = true;
    std::string failure = "COM4: No such file or directory";
    /// Runs inside connect, before it returns (to look at the state activation has reached).
    std::function<void()> on_connect;
    /// Runs inside every write and send (to look at the state a command runs in).
    std::function<void()> on_write;

    /// Reads and writes are under way right now (a disconnect then would close under them).
    bool closed_during_transfer() const { return closed_during_transfer_; }

    bool connect() override;
    bool connect_quietly() override;
    void disconnect() override;
    std::int32_t write(const void* data, std::uint32_t length) override;
    std::int32_t send(std::span<const std::uint8_t> bytes) override;
    std::int32_t read(void* data, std::uint32_t length) override;
    void set_port(std::string port_name) override;
    bool hung_up() const override { return real_.hung_up(); }
    void wake() override { real_.wake(); }
    std::string failure_reason() const override { return connect_result ? real_.failure_reason() : failure; }
    std::string gone_for_good() const override { return real_.gone_for_good(); }

private:
    event_log& log_;
    pelorine::bluetooth_connection real_;
    std::atomic<int> transfers_{0};
    std::atomic<bool> closed_during_transfer_{false};
};

class recording_pause final : public pelorine::reader_pause {
public:
    explicit recording_pause(event_log& log) : log_(log) {}

    /// While held, a pause lasts until released or stopped, whatever its length.
    void hold(bool on);
    /// Waits until the reader is in a pause.
    bool wait_until_pausing(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    /// Logs "pause <ms>" and waits: not at all unless held (the order of events is what the tests
    /// look at, not the time they take).
    bool wait_for(std::chrono::milliseconds duration, std::stop_token stop) override;

private:
    event_log& log_;
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    bool held_ = false;
    int pausing_ = 0;
};

}  // namespace component_tests
