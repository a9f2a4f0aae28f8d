#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "control/control.h"
#include "host/win32.h"
#include "link/connection.h"
#include "link/reader_pause.h"
#include "protocol/remote_protocol.h"

namespace pelorine {

/// A player control owned through its concrete type (control's own destructor is not public).
using owned_control = std::unique_ptr<control, void (*)(control*)>;

template <class T, class... A>
owned_control make_owned_control(A&&... args) {
    return owned_control(new T(std::forward<A>(args)...), [](control* c) { delete static_cast<T*>(c); });
}

/// What the manager runs the link with: the connection (handed on to the protocol engine, which
/// owns it), the player control, and how the title-format setting reaches that control.
struct remote_parts {
    std::unique_ptr<connection> link;
    owned_control player{nullptr, nullptr};
    std::function<void(std::string_view title_format)> set_title_format;
    /// The reader's pauses; null for the real ones.
    std::unique_ptr<reader_pause> pause;
};

/// The parts of a real run: a bluetooth_connection and a foobar_control.
remote_parts host_parts();

/// The component's runtime object: owns the protocol engine and the player control, and brings the
/// link up and down. While the link is active it keeps a hidden window (class "foo_tessaly", owned
/// by the host's main window) and a reader thread that reads four-byte command codes from the
/// connection and hands each to that window, whose procedure runs the command on the main thread.
///
/// When an activation fails, or the phone hangs up ("Connection lost"), the manager deactivates and
/// waits for the phone: it keeps the hidden window, retries quietly when the host announces the
/// port's device (WM_DEVICECHANGE) and otherwise on a back-off timer (1 s, doubling, at most 30
/// s), and writes each distinct reason of a failure once per waiting spell. A deactivation ends
/// the waiting.
///
/// Main thread only, except reader_loop, which runs on the reader thread and touches only the
/// active flag, the window handle and the connection's read.
class remote_manager {
public:
    /// Writes "Initializing", then makes its parts and the protocol engine. Starts inactive.
    explicit remote_manager(const std::function<remote_parts()>& make_parts = host_parts);
    /// Tears down if that has not been done.
    ~remote_manager();
    remote_manager(const remote_manager&) = delete;
    remote_manager& operator=(const remote_manager&) = delete;

    /// true: activates the link (window, settings, port, reader thread; "Activated", or "Could not
    /// connect!" and a deactivation). Does nothing while already active: the link is up, and
    /// reconnecting is a deactivation followed by an activation.
    /// false: deactivates, whatever the state: stops the reader (no command is handed over once
    /// this began), waits for a running listing, closes the port; "Deactivated".
    void set_active(bool active);
    /// Copies the settings that the protocol engine and the control keep: music folders, random
    /// next, title format.
    void apply_settings();
    /// The reader thread's loop; returns when the active flag is cleared, a stop is requested or
    /// the phone hung up.
    void reader_loop(std::stop_token stop);
    /// "Terminating", a deactivation, then the protocol engine (and with it the connection) and
    /// the control are destroyed. Later calls do nothing.
    void teardown();

    bool is_active() const { return active_.load(); }
    /// True while waiting for the phone after a failed activation or a lost link.
    bool is_waiting() const { return waiting_; }
    /// Null after teardown.
    remote_protocol* protocol() { return protocol_.get(); }

    /// The procedure of the hidden window's class: a WM_APP message carries a command code in its
    /// lParam, which the component-wide manager runs. Main thread.
    static LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

private:
    void activate();
    void deactivate();
    void create_window();
    /// The link's part of an activation, the hidden window being there: settings, port, reader.
    /// quiet: a failed open writes nothing. False, with the link inactive again, when the port did
    /// not open.
    bool bring_up(bool quiet);
    void start_waiting(const std::string& first_reason);
    void end_waiting();
    /// A retry while waiting (the back-off timer, or the port's device appeared).
    void retry();
    /// The reader saw the phone hang up: deactivate and wait for it.
    void link_lost();
    void on_message(HWND window, UINT message, WPARAM wparam);
    /// Before a command: the chosen playlist becomes the active one, when the settings ask for it.
    void switch_to_specific_playlist();
    void run_command(std::uint32_t code);

    std::unique_ptr<remote_protocol> protocol_;
    /// Owned by protocol_.
    connection* connection_ = nullptr;
    owned_control control_{nullptr, nullptr};
    std::function<void(std::string_view)> set_title_format_;
    std::jthread reader_thread_;
    /// Written by the main thread, read by the reader at every hand-off.
    std::atomic<HWND> hidden_window_{nullptr};
    /// Set while the link is active; the reader reads it before every read and every hand-off.
    std::atomic<bool> active_{false};
    std::unique_ptr<reader_pause> pause_;
    /// Waiting for the phone; the back-off of the next retry and the reasons shown in this spell.
    bool waiting_ = false;
    std::chrono::milliseconds backoff_{0};
    std::set<std::string> reasons_shown_;
};

/// The component-wide instance, which owns the manager: made by the start-up call and freed by
/// the shut-down call. The hidden window's procedure (and the preferences page) reach the manager
/// through it. Main thread only.
inline std::unique_ptr<remote_manager> g_remote_manager;

}  // namespace pelorine
