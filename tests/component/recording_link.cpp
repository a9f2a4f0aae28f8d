/*
 * Logs the reader's calls and pauses to one mutex-guarded list, so a test can check their order
 * across threads. Connection calls pass through to the real link; connects, disconnects and port
 * changes are logged beforehand, reads and writes afterwards because their entries carry the
 * result. Both the log and the pause notify a condition variable on change, which lets tests wait
 * for a state instead of sleeping.
 */
#include "tests/component/recording_link.h"

namespace component_tests {

void event_log::add(std::string what) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(what));
    }
    changed_.notify_all();
}

std::vector<std::string> event_log::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool event_log::wait_for(const std::string& what, std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        // Counts from the start of the log, so earlier matches count too: waiting for a second
        // "pause 100" passes count 2.
        return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), what)) >= count;
    });
}

bool recording_link::connect() {
    log_.add("connect");
    if (on_connect) on_connect();
    return connect_result && real_.connect();
}

bool recording_link::connect_quietly() {
    log_.add("connect quietly");
    return connect_result && real_.connect_quietly();
}

void recording_link::disconnect() {
    // Checked before the real disconnect, while a read or write in progress is still counted; the
    // flag is never reset.
    if (transfers_.load() > 0) closed_during_transfer_ = true;
    log_.add("disconnect");
    real_.disconnect();
}

std::int32_t recording_link::write(const void* data, std::uint32_t length) {
    ++transfers_;
    if (on_write) on_write();
    auto n = real_.write(data, length);
    log_.add("write " + std::to_string(n));
    --transfers_;
    return n;
}

std::int32_t recording_link::send(std::span<const std::uint8_t> bytes) {
    // Going through write gives a send the same hook, transfer count and single log entry.
    return write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

std::int32_t recording_link::read(void* data, std::uint32_t length) {
    ++transfers_;
    auto n = real_.read(data, length);
    // Idle turns of the reader are not logged: they would only make the log as long as the test.
    if (n > 0 || length != 4) log_.add("read " + std::to_string(length) + " -> " + std::to_string(n));
    --transfers_;
    return n;
}

void recording_link::set_port(std::string port_name) {
    log_.add("set_port");
    real_.set_port(std::move(port_name));
}

void recording_pause::hold(bool on) {
    {
        std::lock_guard lock(mutex_);
        held_ = on;
    }
    changed_.notify_all();
}

bool recording_pause::wait_until_pausing(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pausing_ > 0; });
}

bool recording_pause::wait_for(std::chrono::milliseconds duration, std::stop_token stop) {
    log_.add("pause " + std::to_string(duration.count()));
    std::unique_lock lock(mutex_);
    ++pausing_;
    changed_.notify_all();
    // Without a hold this returns at once and keeps the mutex, so wait_until_pausing sees only
    // held pauses. A stop request also ends a held one.
    changed_.wait(lock, stop, [&] { return !held_; });
    --pausing_;
    return !stop.stop_requested();
}

}  // namespace component_tests
