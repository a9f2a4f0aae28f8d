#pragma once

// A host for tests of component code: records console lines, holds services by GUID, keeps
// settings' written data, and runs message windows with a queue that the test's main thread pumps.
// Constructing it makes it the host of host/ (host::api()); destroying it clears that again.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/core.h"
#include "host/host_api.h"

namespace fakes {

class fake_host final : public host::host_api {
public:
    fake_host();
    ~fake_host();
    fake_host(const fake_host&) = delete;
    fake_host& operator=(const fake_host&) = delete;

    /// Console lines as shown, error lines with "ERROR : " in front. Any thread.
    std::vector<std::string> lines() const;
    void clear_lines();

    void add_service(const host::guid& class_guid, host::service_ptr<host::service_base> service);
    template <class T>
    void add(host::service_ptr<T> service) {
        add_service(T::class_guid, host::service_ptr<host::service_base>(service.get()));
    }

    /// Data handed to config_write, last write per setting.
    std::map<std::string, std::vector<std::uint8_t>> written;

    /// Makes the calling thread the main thread.
    void become_main_thread();
    /// Runs messages sent from other threads, on the calling (main) thread, until `done` holds or
    /// the time runs out. Returns done().
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
    /// Number of windows that exist.
    std::size_t window_count() const;
    /// A send from another thread is queued and waits for the main thread to pump it. Any thread.
    bool sender_waiting() const;

    /// Window timers that are set: their id and period. pump_until delivers a timer's WM_TIMER
    /// when its period has passed; fire_timer delivers it now, so that a test need not wait.
    struct timer_info {
        HWND window;
        std::uintptr_t id;
        UINT elapse_ms;
    };
    std::vector<timer_info> timers() const;
    /// Delivers WM_TIMER for the timer with this id (of any window) on the calling thread; false
    /// when no such timer is set.
    bool fire_timer(std::uintptr_t id);
    /// Sends the message to every window on the calling (main) thread, as the host does with
    /// device changes.
    void broadcast(UINT message, WPARAM wparam, LPARAM lparam);

    // host_api
    std::size_t service_count(const host::guid& class_guid) override;
    host::service_ptr<host::service_base> service_get(const host::guid& class_guid, std::size_t index) override;
    bool is_main_thread() override;
    HWND main_window() override;
    void console_print(std::string_view line) override;
    void console_error(std::string_view line) override;
    void config_write(const host::guid& setting, std::span<const std::uint8_t> data) override;
    void metadb_lock() override {
        metadb_.lock();
        ++metadb_depth_;
    }
    void metadb_unlock() override {
        --metadb_depth_;
        metadb_.unlock();
    }
    /// How deeply the metadata lock is held (by any thread); 0 when free.
    int metadb_depth() const { return metadb_depth_.load(); }
    ATOM register_class(const WNDCLASSW& cls) override;
    HWND create_window(std::string_view class_name, std::string_view title, HWND owner, HINSTANCE instance) override;
    LRESULT send_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool destroy_window(HWND window) override;
    bool set_timer(HWND window, std::uintptr_t id, UINT elapse_ms) override;
    bool kill_timer(HWND window, std::uintptr_t id) override;

private:
    /// Delivers timers whose time has come; main thread.
    void run_due_timers();
    /// The procedure of a window, or null.
    WNDPROC proc_of(HWND window) const;

    struct pending {
        HWND window;
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
        bool done = false;
        LRESULT result = 0;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::unordered_map<host::guid, std::vector<host::service_ptr<host::service_base>>, host::guid_hash> services_;
    std::thread::id main_thread_;
    std::map<std::wstring, WNDPROC> classes_;
    std::map<HWND, WNDPROC> windows_;
    std::uintptr_t next_window_ = 0x100;
    std::deque<pending*> queue_;
    struct timer {
        UINT elapse_ms;
        std::chrono::steady_clock::time_point due;
    };
    std::map<std::pair<HWND, std::uintptr_t>, timer> timers_;
    std::recursive_mutex metadb_;
    std::atomic<int> metadb_depth_{0};
};

}  // namespace fakes
