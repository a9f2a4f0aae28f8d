#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pelorine {

/// The reader thread's pauses (after each command, and before "INFO"), which deactivation must be
/// able to cut short: a plain sleep would keep the thread, and with it the deactivating main
/// thread, waiting for up to 400 ms. Any thread: the reader waits, the main thread wakes.
class reader_pause {
public:
    /// Waits for `duration` while `running` holds. Returns `running` at the end: false when the
    /// wait was cut short (or never began) because the flag was cleared.
    bool wait_for(std::chrono::milliseconds duration, const std::atomic<bool>& running) {
        std::unique_lock lock(mutex_);
        woken_.wait_for(lock, duration, [&] { return !running.load(); });
        return running.load();
    }

    /// Ends every wait whose flag has been cleared. Call it after clearing the flag: the flag is
    /// read under the same lock, so a wait that is just beginning cannot miss the wake-up.
    void wake() {
        { std::lock_guard lock(mutex_); }
        woken_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
};

}  // namespace pelorine
