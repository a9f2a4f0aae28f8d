#include "component/remote_manager.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "component/settings.h"
#include "host/component_client.h"
#include "host/core.h"
#include "host/helpers.h"
#include "host/services/playlist_manager.h"
#include "protocol/command_table.h"

namespace pelorine {
namespace {

constexpr const char* window_class_name = "foo_tessaly";
constexpr const wchar_t* window_class_name_w = L"foo_tessaly";
constexpr UINT command_message = WM_APP;
/// From the reader: the phone hung up. The link is taken down from a timer, once the reader's
/// send has returned, since deactivation waits for the reader.
constexpr UINT link_lost_message = WM_APP + 1;
constexpr std::uintptr_t lost_timer_id = 1;
constexpr std::uintptr_t retry_timer_id = 2;
constexpr std::uint32_t info_code = command_code("INFO");
/// "INFO" is handed over this long after its code arrived.
constexpr std::chrono::milliseconds info_delay_ms{300};
/// After each command the reader rests this long, so that at most about ten commands a second are
/// taken from the link.
constexpr std::chrono::milliseconds after_command_pause_ms{100};
/// The back-off of the retries while waiting for the phone.
constexpr std::chrono::milliseconds first_retry_ms{1000};
constexpr std::chrono::milliseconds longest_retry_ms{30000};

/// Entry of the reader thread. Nothing may escape a thread's entry; the loop itself does not throw,
/// but a connection might, and then the console says so.
void reader_thread_entry(std::stop_token stop, remote_manager& manager) noexcept {
    try {
        manager.reader_loop(stop);
    } catch (const std::exception& e) {
        host::console::error(std::string("The reader thread stopped: ") + e.what());
    } catch (...) {
        host::console::error("The reader thread stopped on an unknown error");
    }
}

}  // namespace

remote_manager::remote_manager(const std::function<remote_parts()>& make_parts) {
    host::console::print("Initializing");
    remote_parts parts = make_parts();
    connection_ = parts.link.get();
    control_ = std::move(parts.player);
    set_title_format_ = std::move(parts.set_title_format);
    pause_ = parts.pause ? std::move(parts.pause) : std::make_unique<reader_pause>();
    protocol_ = std::make_unique<remote_protocol>(std::move(parts.link), *control_);
}

remote_manager::~remote_manager() { teardown(); }

void remote_manager::set_active(bool active) {
    if (active)
        activate();
    else
        deactivate();
}

void remote_manager::activate() {
    if (active_.load() || !protocol_) return;
    if (waiting_) end_waiting();
    create_window();
    if (!bring_up(false)) {
        host::console::error("Could not connect!");
        const std::string reason = connection_->failure_reason();
        if (!reason.empty()) host::console::error(reason);
        deactivate();
        const std::string gone = connection_->gone_for_good();
        if (!gone.empty()) {
            host::console::print(gone);
            return;
        }
        start_waiting(reason);
        return;
    }
    host::console::print("Activated");
}

bool remote_manager::bring_up(bool quiet) {
    active_.store(true);
    protocol_->set_active(true);
    apply_settings();
    connection_->set_port(cfg_com_port.get());
    if (!(quiet ? connection_->connect_quietly() : connection_->connect())) {
        // A failed connect leaves no port open.
        active_.store(false);
        protocol_->set_active(false);
        return false;
    }
    try {
        reader_thread_ = std::jthread(reader_thread_entry, std::ref(*this));
    } catch (const std::system_error&) {
        // Without a reader no command would ever be read while the port stays taken; say so and
        // give the port back rather than report an active link.
        host::console::error("couldn't start the reader thread");
        active_.store(false);
        protocol_->set_active(false);
        connection_->disconnect();
        return false;
    }
    return true;
}

void remote_manager::deactivate() {
    end_waiting();
    active_.store(false);
    // Ends a read or write under way at once (the reader's, a command's, the listing worker's).
    if (connection_) connection_->wake();
    reader_thread_.request_stop();
    // Destroying the window releases a hand-off that is waiting for the main thread (its send
    // returns without running anything) and refuses every later one, so the reader cannot be
    // waiting for this thread when it is joined below.
    if (HWND window = hidden_window_.exchange(nullptr)) DestroyWindow(window);
    if (reader_thread_.joinable()) reader_thread_.join();
    if (protocol_) protocol_->set_active(false);
    if (connection_) connection_->disconnect();
    host::console::print("Deactivated");
}

void remote_manager::start_waiting(const std::string& first_reason) {
    if (!protocol_) return;
    waiting_ = true;
    reasons_shown_.clear();
    if (!first_reason.empty()) reasons_shown_.insert(first_reason);
    backoff_ = first_retry_ms;
    create_window();
    if (HWND window = hidden_window_.load())
        SetTimer(window, retry_timer_id, static_cast<UINT>(backoff_.count()), nullptr);
}

void remote_manager::end_waiting() {
    if (!waiting_) return;
    waiting_ = false;
    reasons_shown_.clear();
    // The window goes, and its timer with it.
    if (HWND window = hidden_window_.exchange(nullptr)) DestroyWindow(window);
}

void remote_manager::retry() {
    if (!waiting_ || active_.load() || !protocol_) return;
    HWND window = hidden_window_.load();
    if (window) KillTimer(window, retry_timer_id);
    if (bring_up(true)) {
        waiting_ = false;
        reasons_shown_.clear();
        host::console::print("Activated");
        return;
    }
    const std::string reason = connection_->failure_reason();
    if (!reason.empty() && reasons_shown_.insert(reason).second) {
        host::console::error("Could not connect!");
        host::console::error(reason);
    }
    backoff_ = std::min(backoff_ * 2, longest_retry_ms);
    if (window) SetTimer(window, retry_timer_id, static_cast<UINT>(backoff_.count()), nullptr);
}

void remote_manager::link_lost() {
    if (!active_.load()) return;
    host::console::print("Connection lost");
    deactivate();
    const std::string gone = connection_ ? connection_->gone_for_good() : std::string();
    if (!gone.empty()) {
        host::console::print(gone);
        return;
    }
    start_waiting({});
}

void remote_manager::create_window() {
    if (hidden_window_.load()) return;
    WNDCLASSW cls{};
    cls.lpfnWndProc = &remote_manager::window_proc;
    cls.hInstance = host::module_instance();
    cls.lpszClassName = window_class_name_w;
    // From the second activation on the class exists already; the first registration serves.
    RegisterClassW(&cls);
    HWND window = uCreateWindowEx(0, window_class_name, window_class_name, 0, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0,
                                  host::core_api::get_main_window(), nullptr, host::module_instance(), nullptr);
    if (!window) host::console::error("couldn't create window");
    hidden_window_.store(window);
}

void remote_manager::apply_settings() {
    if (!protocol_) return;
    protocol_->set_music_directory(cfg_music_directory.get());
    protocol_->set_random_next(cfg_random_next.get() != 0);
    if (set_title_format_) set_title_format_(cfg_title_format.get());
}

void remote_manager::reader_loop(std::stop_token stop) {
    std::uint8_t bytes[4];
    while (active_.load() && !stop.stop_requested()) {
        // A short count (time-out with fewer bytes, or a failure) drops what arrived.
        if (connection_->read(bytes, sizeof bytes) != 4) {
            if (connection_->hung_up() && active_.load()) {
                SendMessageW(hidden_window_.load(), link_lost_message, 0, 0);
                return;
            }
            continue;
        }
        const std::uint32_t code = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                   static_cast<std::uint32_t>(bytes[2]) << 16 |
                                   static_cast<std::uint32_t>(bytes[3]) << 24;
        if (code == info_code && !pause_->wait_for(info_delay_ms, stop)) break;
        // Deactivation may have begun during the read or the pause: hand nothing over then.
        if (!active_.load() || stop.stop_requested()) break;
        SendMessageW(hidden_window_.load(), command_message, 0, static_cast<LPARAM>(code));
        // Line noise is no command: the next four bytes are read at once, so noise cannot leave
        // the link deaf for long.
        if (!find_command(code)) continue;
        if (!pause_->wait_for(after_command_pause_ms, stop)) break;
    }
}

void remote_manager::teardown() {
    if (!protocol_) return;
    host::console::print("Terminating");
    deactivate();
    protocol_.reset();
    connection_ = nullptr;
    control_.reset();
}

LRESULT remote_manager::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (g_remote_manager) {
        if (message == command_message)
            g_remote_manager->run_command(static_cast<std::uint32_t>(lparam));
        else
            g_remote_manager->on_message(window, message, wparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void remote_manager::on_message(HWND window, UINT message, WPARAM wparam) {
    // Only the manager's own window counts: a device change reaches every window of the host.
    if (window != hidden_window_.load()) return;
    if (message == link_lost_message) {
        SetTimer(window, lost_timer_id, 0, nullptr);
    } else if (message == WM_TIMER && wparam == lost_timer_id) {
        KillTimer(window, lost_timer_id);
        link_lost();
    } else if (message == WM_TIMER && wparam == retry_timer_id) {
        retry();
    } else if (message == WM_DEVICECHANGE && wparam == DBT_DEVICEARRIVAL) {
        retry();
    }
}

void remote_manager::run_command(std::uint32_t code) {
    if (!protocol_) return;
    // The host's services throw when one is missing; that must not unwind into the host's loop.
    try {
        switch_to_specific_playlist();
        protocol_->process_command(code);
    } catch (const std::exception& e) {
        host::console::error(e.what());
    }
}

void remote_manager::switch_to_specific_playlist() {
    if (cfg_use_specific_playlist.get() == 0) return;
    auto playlists = host::standard_api_create<host::playlist_manager>();
    // Passed as stored: an index that names no playlist (a negative one included, which becomes
    // "none") is the host's affair.
    const auto wanted = static_cast<std::size_t>(cfg_playlist_index.get());
    if (playlists->get_active_playlist() != wanted) playlists->set_active_playlist(wanted);
}

}  // namespace pelorine
