#include "player/runtime/windows.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/core.h"

namespace pelorine::player {
namespace {

/// Class names arrive as wide text (UTF-32 here) and as UTF-8; both become UTF-8, and the lookup key
/// folds ASCII letters because class names are case-insensitive.
std::string class_key(std::string_view utf8) {
    std::string key(utf8);
    for (auto& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

std::string to_utf8(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) {
        auto cp = static_cast<std::uint32_t>(*text);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

HWND handle_from(std::uintptr_t v) { return reinterpret_cast<HWND>(v); }

}  // namespace

struct message_windows::state {
    enum class phase { queued, running, done, cancelled };

    /// One send from another thread, shared by the sender and the task queued on the loop.
    struct pending_send {
        HWND window;
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
        phase at = phase::queued;
        LRESULT result = 0;
    };

    struct window_class {
        WNDPROC proc;
        HINSTANCE instance;
    };

    struct window {
        WNDPROC proc;
        HWND owner;
        std::string title;
        HINSTANCE instance;
        std::vector<std::shared_ptr<pending_send>> pending;
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, window_class> classes;
    ATOM next_atom = 0xC000;
    std::map<HWND, window> windows;
    std::uintptr_t next_handle;
    HWND main;
    /// Procedures running on the loop thread now, per window (sends from inside a procedure nest).
    std::map<HWND, int> running;

    state() : next_handle(0x10000), main(handle_from(0x10000)) {
        windows.emplace(main, window{nullptr, nullptr, "pelorine", nullptr, {}});
        next_handle += 0x10;
    }

    /// Runs a procedure on the loop thread, keeping the window counted as busy meanwhile. A
    /// procedure that throws gives 0; the error goes to the console because nobody else can see it.
    LRESULT run_procedure(WNDPROC proc, HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
        LRESULT r = 0;
        try {
            r = proc(w, message, wparam, lparam);
        } catch (const std::exception& e) {
            host::console::error(std::string("window procedure failed: ") + e.what());
        } catch (...) {
            host::console::error("window procedure failed");
        }
        return r;
    }

    void finished_running(HWND w) {
        auto it = running.find(w);
        if (it != running.end() && --it->second == 0) running.erase(it);
    }

    /// The queued half of a send from another thread; loop thread.
    void deliver(const std::shared_ptr<pending_send>& p) {
        WNDPROC proc;
        {
            std::lock_guard lock(mutex);
            if (p->at != phase::queued) return;
            auto it = windows.find(p->window);
            if (it == windows.end()) {
                p->at = phase::cancelled;
                changed.notify_all();
                return;
            }
            auto& queue = it->second.pending;
            queue.erase(std::remove(queue.begin(), queue.end(), p), queue.end());
            p->at = phase::running;
            proc = it->second.proc;
            ++running[p->window];
        }
        LRESULT r = run_procedure(proc, p->window, p->message, p->wparam, p->lparam);
        {
            std::lock_guard lock(mutex);
            p->result = r;
            p->at = phase::done;
            finished_running(p->window);
        }
        changed.notify_all();
    }

    /// Removes a window and the windows it owns; returns their handles. Caller holds the lock.
    std::vector<HWND> remove_tree(HWND root) {
        std::vector<HWND> removed{root};
        for (std::size_t i = 0; i < removed.size(); ++i)
            for (auto& [h, w] : windows)
                if (w.owner == removed[i]) removed.push_back(h);
        for (HWND h : removed) {
            auto it = windows.find(h);
            for (auto& p : it->second.pending) p->at = phase::cancelled;
            windows.erase(it);
        }
        return removed;
    }
};

message_windows::message_windows(event_loop& loop) : loop_(loop), state_(std::make_shared<state>()) {}

message_windows::~message_windows() {
    std::lock_guard lock(state_->mutex);
    for (auto& [h, w] : state_->windows)
        for (auto& p : w.pending) p->at = state::phase::cancelled;
    state_->windows.clear();
    state_->changed.notify_all();
}

HWND message_windows::main_window() const noexcept { return state_->main; }

ATOM message_windows::register_class(const WNDCLASSW& cls) {
    if (!cls.lpszClassName || !cls.lpfnWndProc) return 0;
    auto key = class_key(to_utf8(cls.lpszClassName));
    if (key.empty()) return 0;
    std::lock_guard lock(state_->mutex);
    if (state_->next_atom == 0xFFFF) return 0;
    auto [it, fresh] = state_->classes.emplace(key, state::window_class{cls.lpfnWndProc, cls.hInstance});
    return fresh ? state_->next_atom++ : 0;
}

HWND message_windows::create(std::string_view class_name, std::string_view title, HWND owner, HINSTANCE instance) {
    std::lock_guard lock(state_->mutex);
    auto cls = state_->classes.find(class_key(class_name));
    if (cls == state_->classes.end()) return nullptr;
    if (!owner) owner = state_->main;
    if (!state_->windows.count(owner)) return nullptr;
    // Handles are never reused, so a stale handle can never reach a newer window.
    HWND h = handle_from(state_->next_handle);
    state_->next_handle += 0x10;
    state_->windows.emplace(h, state::window{cls->second.proc, owner, std::string(title), instance, {}});
    return h;
}

LRESULT message_windows::send(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The sender keeps the state alive itself: the windows object may go while it waits.
    auto keep = state_;
    auto& st = *keep;
    if (loop_.is_loop_thread()) {
        WNDPROC proc;
        {
            std::lock_guard lock(st.mutex);
            auto it = st.windows.find(window);
            if (it == st.windows.end() || !it->second.proc) return 0;
            proc = it->second.proc;
            ++st.running[window];
        }
        LRESULT r = st.run_procedure(proc, window, message, wparam, lparam);
        {
            std::lock_guard lock(st.mutex);
            st.finished_running(window);
        }
        st.changed.notify_all();
        return r;
    }

    auto p = std::make_shared<state::pending_send>(state::pending_send{window, message, wparam, lparam});
    {
        std::lock_guard lock(st.mutex);
        auto it = st.windows.find(window);
        if (it == st.windows.end() || !it->second.proc) return 0;
        it->second.pending.push_back(p);
    }
    loop_.post([s = state_, p] { s->deliver(p); });
    std::unique_lock lock(st.mutex);
    st.changed.wait(lock, [&] { return p->at == state::phase::done || p->at == state::phase::cancelled; });
    return p->at == state::phase::done ? p->result : 0;
}

bool message_windows::destroy(HWND window) {
    auto& st = *state_;
    std::unique_lock lock(st.mutex);
    if (!st.windows.count(window)) return false;
    auto removed = st.remove_tree(window);
    st.changed.notify_all();
    if (!loop_.is_loop_thread()) {
        // A procedure already running on the loop thread must end before the window is gone for
        // good; on the loop thread itself nothing else can be running (or it is our caller).
        st.changed.wait(lock, [&] {
            return std::none_of(removed.begin(), removed.end(), [&](HWND h) { return st.running.count(h) != 0; });
        });
    }
    return true;
}

std::size_t message_windows::count() const {
    std::lock_guard lock(state_->mutex);
    return state_->windows.size() - (state_->windows.count(state_->main) ? 1 : 0);
}

bool message_windows::exists(HWND window) const {
    std::lock_guard lock(state_->mutex);
    return state_->windows.count(window) != 0;
}

void message_windows::broadcast(UINT message, WPARAM wparam, LPARAM lparam) {
    std::vector<HWND> targets;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [h, w] : state_->windows)
            if (w.proc) targets.push_back(h);
    }
    // A procedure may destroy windows (its own included); send skips those that are gone.
    for (HWND h : targets) send(h, message, wparam, lparam);
}

}  // namespace pelorine::player
