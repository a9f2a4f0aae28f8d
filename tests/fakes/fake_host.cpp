/*
 * Runs the host side of a test in memory, with mutex_ guarding the state that threads share. A
 * window message sent from the main thread goes straight to the window's procedure; one from
 * another thread is queued as a pointer to the sender's own record, and the sender sleeps on
 * changed_ until pump_until has run it or the window is destroyed. pump_until also delivers due
 * timers between messages. Procedures are called with mutex_ released, because they may call back
 * into the host and the mutex is not recursive. A test whose other threads send messages must
 * therefore keep pumping on its main thread.
 */
#include "tests/fakes/fake_host.h"

#include <algorithm>

namespace fakes {

// The host is published in the body, after the members are built, so a call arriving through
// host::api() finds a working mutex and empty maps.
fake_host::fake_host() : main_thread_(std::this_thread::get_id()) { host::set_api(this); }

fake_host::~fake_host() {
    {
        std::lock_guard lock(mutex_);
        windows_.clear();
        for (auto p : queue_) p->done = true;
        queue_.clear();
    }
    changed_.notify_all();
    host::set_api(nullptr);
}

std::vector<std::string> fake_host::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void fake_host::clear_lines() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void fake_host::add_service(const host::guid& class_guid, host::service_ptr<host::service_base> service) {
    std::lock_guard lock(mutex_);
    services_[class_guid].push_back(std::move(service));
}

void fake_host::become_main_thread() {
    std::lock_guard lock(mutex_);
    main_thread_ = std::this_thread::get_id();
}

bool fake_host::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Each round delivers due timers and at most one queued message. The time limit is tested
    // last, so even a limit of 0 gives one full round.
    for (;;) {
        if (done()) return true;
        run_due_timers();
        if (done()) return true;
        pending* p = nullptr;
        {
            std::unique_lock lock(mutex_);
            // The wait is cut into 5 ms slices because changed_ is not signalled when a timer
            // falls due or when done turns true. With 2 ms left before the deadline it waits no
            // longer than those 2 ms.
            changed_.wait_until(lock,
                                std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                                [&] { return !queue_.empty(); });
            if (!queue_.empty()) {
                p = queue_.front();
                queue_.pop_front();
            }
        }
        if (p) {
            WNDPROC proc = nullptr;
            {
                std::lock_guard lock(mutex_);
                // The window may have been destroyed since the entry left the queue; the sender
                // then gets 0.
                auto it = windows_.find(p->window);
                if (it != windows_.end()) proc = it->second;
            }
            LRESULT r = proc ? proc(p->window, p->message, p->wparam, p->lparam) : 0;
            {
                std::lock_guard lock(mutex_);
                // The record lives on the sender's stack and may be gone once the sender sees
                // done, so both fields are set under one lock and p is not touched after it.
                p->result = r;
                p->done = true;
            }
            changed_.notify_all();
        }
        if (std::chrono::steady_clock::now() >= deadline) return done();
    }
}

std::size_t fake_host::window_count() const {
    std::lock_guard lock(mutex_);
    return windows_.size();
}

std::size_t fake_host::service_count(const host::guid& class_guid) {
    std::lock_guard lock(mutex_);
    auto it = services_.find(class_guid);
    return it == services_.end() ? 0 : it->second.size();
}

host::service_ptr<host::service_base> fake_host::service_get(const host::guid& class_guid, std::size_t index) {
    std::lock_guard lock(mutex_);
    auto it = services_.find(class_guid);
    if (it == services_.end() || index >= it->second.size()) return {};
    return it->second[index];
}

bool fake_host::is_main_thread() {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == main_thread_;
}

// A non-null handle that is never in windows_, since created handles count up from 0x100; a
// message sent to it returns 0.
HWND fake_host::main_window() { return reinterpret_cast<HWND>(std::uintptr_t{1}); }

void fake_host::console_print(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
}

void fake_host::console_error(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.push_back("ERROR : " + std::string(line));
}

void fake_host::config_write(const host::guid& setting, std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    written[setting.to_string()] = std::vector<std::uint8_t>(data.begin(), data.end());
}

ATOM fake_host::register_class(const WNDCLASSW& cls) {
    if (!cls.lpszClassName || !cls.lpfnWndProc) return 0;
    std::lock_guard lock(mutex_);
    // emplace keeps an existing entry, so registering a name twice returns 0 and the first
    // procedure stays. The atom is the number of classes so far: 1 for the first, 2 for the
    // second.
    auto [it, fresh] = classes_.emplace(cls.lpszClassName, cls.lpfnWndProc);
    return fresh ? static_cast<ATOM>(classes_.size()) : 0;
}

HWND fake_host::create_window(std::string_view class_name, std::string_view, HWND, HINSTANCE) {
    std::lock_guard lock(mutex_);
    // Each char is widened by itself, which matches the registered wide name for ASCII text.
    auto it = classes_.find(std::wstring(class_name.begin(), class_name.end()));
    if (it == classes_.end()) return nullptr;
    // The counter only grows, so a destroyed window's handle is not handed out again. The
    // procedure gets no creation message.
    auto h = reinterpret_cast<HWND>(next_window_++);
    windows_[h] = it->second;
    return h;
}

LRESULT fake_host::send_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (is_main_thread()) {
        WNDPROC proc = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto it = windows_.find(window);
            if (it == windows_.end()) return 0;
            proc = it->second;
        }
        return proc(window, message, wparam, lparam);
    }
    pending p{window, message, wparam, lparam};
    std::unique_lock lock(mutex_);
    // Checked under the same lock as the push, so destroy_window cannot slip in between and leave
    // an entry that nobody finishes.
    if (!windows_.count(window)) return 0;
    queue_.push_back(&p);
    changed_.notify_all();
    changed_.wait(lock, [&] { return p.done; });
    return p.result;
}

bool fake_host::destroy_window(HWND window) {
    std::lock_guard lock(mutex_);
    if (!windows_.erase(window)) return false;
    // Timers are keyed by window and id, so those of other windows stay even when they use the
    // same id.
    for (auto it = timers_.begin(); it != timers_.end();) it = it->first.first == window ? timers_.erase(it) : ++it;
    // Senders waiting on this window return 0 without running anything.
    for (auto it = queue_.begin(); it != queue_.end();) {
        if ((*it)->window == window) {
            (*it)->done = true;
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    changed_.notify_all();
    return true;
}

bool fake_host::sender_waiting() const {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
}

bool fake_host::set_timer(HWND window, std::uintptr_t id, UINT elapse_ms) {
    std::lock_guard lock(mutex_);
    if (!windows_.count(window)) return false;
    // Setting the same window and id again replaces the period and restarts the wait from now.
    timers_[{window, id}] = timer{elapse_ms, std::chrono::steady_clock::now() + std::chrono::milliseconds(elapse_ms)};
    return true;
}

bool fake_host::kill_timer(HWND window, std::uintptr_t id) {
    std::lock_guard lock(mutex_);
    return timers_.erase({window, id}) != 0;
}

std::vector<fake_host::timer_info> fake_host::timers() const {
    std::lock_guard lock(mutex_);
    std::vector<timer_info> out;
    for (const auto& [key, t] : timers_) out.push_back({key.first, key.second, t.elapse_ms});
    return out;
}

WNDPROC fake_host::proc_of(HWND window) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second;
}

bool fake_host::fire_timer(std::uintptr_t id) {
    HWND window = nullptr;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, t] : timers_)
            if (key.second == id) {
                window = key.first;
                // Moves the next delivery a full period ahead, so that pump_until does not deliver
                // the same tick again: a 500 ms timer fired here is next due 500 ms from now.
                t.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(t.elapse_ms);
                break;
            }
    }
    WNDPROC proc = window ? proc_of(window) : nullptr;
    if (!proc) return false;
    proc(window, WM_TIMER, id, 0);
    return true;
}

void fake_host::run_due_timers() {
    auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<HWND, std::uintptr_t>> due;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, t] : timers_)
            if (t.due <= now) {
                due.push_back(key);
                // Counted from now and not from the old due time, so missed periods merge: a 10 ms
                // timer that is 35 ms late is delivered once, then again in 10 ms. A period of 0
                // counts as 1 ms here.
                t.due = now + std::chrono::milliseconds(std::max<UINT>(t.elapse_ms, 1));
            }
    }
    for (auto [window, id] : due) {
        bool still_set;
        {
            std::lock_guard lock(mutex_);
            // A procedure run earlier in this loop may have killed this timer or destroyed its
            // window, so the collected list is checked again before each delivery.
            still_set = timers_.count({window, id}) != 0;
        }
        if (WNDPROC proc = still_set ? proc_of(window) : nullptr) proc(window, WM_TIMER, id, 0);
    }
}

void fake_host::broadcast(UINT message, WPARAM wparam, LPARAM lparam) {
    std::vector<std::pair<HWND, WNDPROC>> targets;
    {
        std::lock_guard lock(mutex_);
        // Works on a copy, since a procedure may create or destroy windows: new ones miss this
        // message, and destroyed ones are skipped by the proc_of check below.
        targets.assign(windows_.begin(), windows_.end());
    }
    for (auto [window, proc] : targets)
        if (proc_of(window)) proc(window, message, wparam, lparam);
}

}  // namespace fakes
