#include "player/runtime/windows.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/utf8.h"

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
    for (; *text; ++text) host::append_utf8(out, static_cast<char32_t>(*text));
    return out;
}

HWND handle_from(std::uintptr_t v) { return reinterpret_cast<HWND>(v); }

}  // namespace

struct message_windows::state {
    struct window_class {
        WNDPROC proc;
        HINSTANCE instance;
    };

    struct window {
        WNDPROC proc;
        HWND owner;
        std::string title;
        HINSTANCE instance;
        /// The sends to this window; cancelled when it is destroyed.
        call_scope sends;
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

    /// Runs the window's procedure, keeping the window counted as busy meanwhile; 0 when the
    /// window is gone or has no procedure. A procedure that throws gives 0; the error goes to the
    /// console because nobody else can see it. Loop thread.
    LRESULT deliver(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
        WNDPROC proc;
        {
            std::lock_guard lock(mutex);
            auto it = windows.find(w);
            if (it == windows.end() || !it->second.proc) return 0;
            proc = it->second.proc;
            ++running[w];
        }
        LRESULT r = 0;
        try {
            r = proc(w, message, wparam, lparam);
        } catch (const std::exception& e) {
            host::console::error(std::string("window procedure failed: ") + e.what());
        } catch (...) {
            host::console::error("window procedure failed");
        }
        {
            std::lock_guard lock(mutex);
            auto it = running.find(w);
            if (it != running.end() && --it->second == 0) running.erase(it);
        }
        changed.notify_all();
        return r;
    }

    /// Removes a window and the windows it owns, waking their senders; returns their handles.
    /// Caller holds the lock.
    std::vector<HWND> remove_tree(HWND root) {
        std::vector<HWND> removed{root};
        for (std::size_t i = 0; i < removed.size(); ++i)
            for (auto& [h, w] : windows)
                if (w.owner == removed[i]) removed.push_back(h);
        for (HWND h : removed) {
            auto it = windows.find(h);
            it->second.sends.cancel();
            windows.erase(it);
        }
        return removed;
    }
};

message_windows::message_windows(event_loop& loop) : loop_(loop), state_(std::make_shared<state>()) {}

message_windows::~message_windows() {
    std::lock_guard lock(state_->mutex);
    for (auto& [h, w] : state_->windows) w.sends.cancel();
    state_->windows.clear();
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
    call_scope sends;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->windows.find(window);
        if (it == state_->windows.end() || !it->second.proc) return 0;
        sends = it->second.sends;
    }
    // The task keeps the state alive itself: the windows object may go while the send waits.
    LRESULT result = 0;
    loop_.call([st = state_, window, message, wparam, lparam,
                &result] { result = st->deliver(window, message, wparam, lparam); },
               sends);
    return result;
}

bool message_windows::destroy(HWND window) {
    auto& st = *state_;
    std::unique_lock lock(st.mutex);
    if (!st.windows.count(window)) return false;
    auto removed = st.remove_tree(window);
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

}  // namespace pelorine::player
