#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "host/win32.h"
#include "player/runtime/event_loop.h"

namespace pelorine::player {

/// The host's message windows: window classes, hidden windows owned by the main window, and sends
/// that run the window procedure on the loop thread while the sender waits.
///
/// Any thread may register, create, send and destroy. A send from the loop thread runs the
/// procedure directly; from another thread it is queued on the loop and the sender blocks until
/// the procedure has run. Destroying a window wakes every sender still waiting on it (their send
/// gives 0 without running anything) and refuses later sends; once destroy() has returned, no
/// procedure of that window runs again. Destroying a window destroys the windows it owns.
/// A send is one event_loop::call under the window's call_scope, which destroying cancels.
class message_windows {
public:
    explicit message_windows(event_loop& loop);
    /// Destroys every window, waking their senders.
    ~message_windows();
    message_windows(const message_windows&) = delete;
    message_windows& operator=(const message_windows&) = delete;

    /// The host's main window: it has no procedure (sends to it give 0) and owns the hidden windows.
    HWND main_window() const noexcept;

    /// 0 when the class has no name or procedure, or a class of that name (compared ignoring ASCII
    /// letter case, as class names are) exists already.
    ATOM register_class(const WNDCLASSW& cls);
    /// A hidden window of a registered class; null for an unknown class or an owner that does not
    /// exist. A null owner means the main window.
    HWND create(std::string_view class_name, std::string_view title, HWND owner, HINSTANCE instance);
    /// 0 without running anything for a window that does not exist or is destroyed while waiting.
    LRESULT send(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    /// False when the window does not exist. Called off the loop thread, it also waits for a
    /// procedure of the window that is running on the loop thread to return.
    bool destroy(HWND window);

    /// Windows that exist, the main window not counted.
    std::size_t count() const;

private:
    struct state;
    event_loop& loop_;
    std::shared_ptr<state> state_;
};

}  // namespace pelorine::player
