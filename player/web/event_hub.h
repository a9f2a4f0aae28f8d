#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace pelorine::player::web {

/// The events that the web interface's event streams carry: each has a number (1, 2, ...), a type
/// ("console", "dialog", "chooser", "show") and its data as JSON text. The hub keeps the newest
/// `kept` events; each event stream's thread waits here for the ones after its last.
///
/// Any thread. Each stream holds a server thread for as long as it is open, so at most
/// `max_streams` are attached at once; close() wakes every waiting stream for good (shut-down).
class event_hub {
public:
    static constexpr std::size_t kept = 512;

    struct event {
        std::uint64_t id;
        std::string type;
        std::string data;
    };

    explicit event_hub(std::size_t max_streams) : max_streams_(max_streams) {}

    void publish(std::string type, std::string data);

    /// Takes a stream's place; false when all are taken or the hub is closed.
    bool attach();
    void detach();
    /// Streams attached now.
    std::size_t streams() const;

    /// Number of the newest event; 0 before the first.
    std::uint64_t last_id() const;

    /// Waits until there are events after `after`, the time runs out or the hub closes; returns
    /// them (empty on a time-out). `closed` is set once the hub is closed.
    std::vector<event> wait_after(std::uint64_t after, std::chrono::milliseconds limit, bool& closed);

    void close();

private:
    const std::size_t max_streams_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<event> events_;
    std::uint64_t last_ = 0;
    std::size_t streams_ = 0;
    bool closed_ = false;
};

}  // namespace pelorine::player::web
