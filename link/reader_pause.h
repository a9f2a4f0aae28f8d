#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace pelorine {

/// The reader thread's pauses (after each command, and before "INFO"), which deactivation must be
/// able to cut short: a plain sleep would keep the thread, and with it the deactivating main
/// thread, waiting for up to 400 ms. A test gives its own, to see the pauses asked for without
/// measuring time. The reader waits; the thread that requests the stop wakes it.
class reader_pause {
public:
    virtual ~reader_pause() = default;

    /// Waits for `duration` unless a stop is requested. Returns false when the wait was cut short
    /// (or never began) because of the stop.
    virtual bool wait_for(std::chrono::milliseconds duration, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        woken_.wait_for(lock, stop, duration, [] { return false; });
        return !stop.stop_requested();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any woken_;
};

}  // namespace pelorine
