/*
 * Feeds scripted input to a reader and logs what is done to the connection. One mutex guards the
 * input queue, the event log, the output and the count of running reads; feed and read meet on a
 * condition variable, feed adding bytes and read draining them until its buffer is full or its
 * time is up. The two callbacks run without the mutex held, so they may call the accessors.
 */
#include "tests/component/timed_connection.h"


namespace component_tests {

using std::chrono::milliseconds;

// The caller must hold mutex_; locking it again here would deadlock, as std::mutex is not
// recursive.
void timed_connection::note(std::string what) { events_.push_back({std::move(what), steady::now()}); }

void timed_connection::feed(const std::string& bytes) {
    {
        std::lock_guard lock(mutex_);
        input_.insert(input_.end(), bytes.begin(), bytes.end());
    }
    changed_.notify_all();
}

std::vector<timed_connection::event> timed_connection::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::uint8_t> timed_connection::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

bool timed_connection::wait_for_read(milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return reads_ > 0; });
}

bool timed_connection::read_in_progress() const {
    std::lock_guard lock(mutex_);
    return reads_ > 0;
}

bool timed_connection::disconnected_during_read() const {
    std::lock_guard lock(mutex_);
    return disconnected_during_read_;
}

std::size_t timed_connection::pending() const {
    std::lock_guard lock(mutex_);
    return input_.size();
}

bool timed_connection::connect() {
    {
        std::lock_guard lock(mutex_);
        note("connect");
    }
    if (on_connect) on_connect();
    return connect_result;
}

void timed_connection::disconnect() {
    std::lock_guard lock(mutex_);
    // Can be true because a waiting read releases the mutex. The read is not woken and runs on to
    // its own time-out.
    if (reads_ > 0) disconnected_during_read_ = true;
    note("disconnect");
}

std::int32_t timed_connection::write(const void* data, std::uint32_t length) {
    auto p = static_cast<const std::uint8_t*>(data);
    std::vector<std::uint8_t> bytes(p, p + length);
    // Runs before the bytes are recorded, so output() called from the callback does not hold them
    // yet.
    if (on_write) on_write(bytes);
    std::lock_guard lock(mutex_);
    note("write " + std::to_string(length));
    output_.insert(output_.end(), bytes.begin(), bytes.end());
    return static_cast<std::int32_t>(length);
}

std::int32_t timed_connection::send(std::span<const std::uint8_t> bytes) {
    return write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

std::int32_t timed_connection::read(void* data, std::uint32_t length) {
    auto out = static_cast<std::uint8_t*>(data);
    std::unique_lock lock(mutex_);
    ++reads_;
    changed_.notify_all();
    // A read of 4 bytes gets 200 + 40 = 240 ms in all.
    const auto deadline = steady::now() + milliseconds(200 + 10 * length);
    std::uint32_t got = 0;
    steady::time_point last_byte{};
    for (;;) {
        while (got < length && !input_.empty()) {
            out[got++] = input_.front();
            input_.pop_front();
            last_byte = steady::now();
        }
        if (got == length) break;
        auto until = deadline;
        // The gap limit starts with the first byte and never extends the deadline: in a 4-byte
        // read whose last byte came at 200 ms, the wait ends at 240 ms, not 300.
        if (got > 0) until = std::min(until, last_byte + milliseconds(100));
        if (steady::now() >= until) break;
        changed_.wait_until(lock, until, [&] { return !input_.empty(); });
    }
    --reads_;
    note("read " + std::to_string(length) + " -> " + std::to_string(got));
    changed_.notify_all();
    return static_cast<std::int32_t>(got);
}

void timed_connection::set_port(std::string port_name) {
    std::lock_guard lock(mutex_);
    note("set_port(" + port_name + ")");
}

}  // namespace component_tests
