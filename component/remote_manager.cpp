#include "component/remote_manager.h"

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
constexpr std::uint32_t info_code = command_code("INFO");
/// "INFO" is handed over this long after its code arrived.
constexpr std::chrono::milliseconds info_delay_ms{300};
/// After each command the reader rests this long, so that at most about ten commands a second are
/// taken from the link.
constexpr std::chrono::milliseconds after_command_pause_ms{100};

/// Entry of the reader thread. Nothing may escape a thread's entry; the loop itself does not throw,
/// but a connection might.
int reader_thread_entry(remote_manager& manager) noexcept {
    try {
        manager.reader_loop();
    } catch (...) {
    }
    return 0;
}

}  // namespace

remote_manager::remote_manager(const std::function<remote_parts()>& make_parts) {
    host::console::print("Initializing");
    remote_parts parts = make_parts();
    connection_ = parts.link.get();
    control_ = std::move(parts.player);
    set_title_format_ = std::move(parts.set_title_format);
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
    active_.store(true);
    create_window();
    protocol_->set_active(true);
    apply_settings();
    connection_->set_port(cfg_com_port.get());
    if (!connection_->connect()) {
        host::console::error("Could not connect!");
        deactivate();
        return;
    }
    try {
        reader_thread_ = std::thread(reader_thread_entry, std::ref(*this));
    } catch (const std::system_error&) {
        // Without a reader no command would ever be read while the port stays taken; say so and
        // give the port back rather than report an active link.
        host::console::error("couldn't start the reader thread");
        deactivate();
        return;
    }
    host::console::print("Activated");
}

void remote_manager::deactivate() {
    active_.store(false);
    pause_.wake();
    // Destroying the window releases a hand-off that is waiting for the main thread (its send
    // returns without running anything) and refuses every later one, so the reader cannot be
    // waiting for this thread when it is joined below.
    if (HWND window = hidden_window_.exchange(nullptr)) DestroyWindow(window);
    // The reader's read ends within its time-out and its pauses end at the wake-up above.
    if (reader_thread_.joinable()) reader_thread_.join();
    if (protocol_) protocol_->set_active(false);
    if (connection_) connection_->disconnect();
    host::console::print("Deactivated");
}

void remote_manager::create_window() {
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

void remote_manager::reader_loop() {
    std::uint8_t bytes[4];
    while (active_.load()) {
        // A short count (time-out with fewer bytes, or a failure) drops what arrived.
        if (connection_->read(bytes, sizeof bytes) != 4) continue;
        const std::uint32_t code = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                   static_cast<std::uint32_t>(bytes[2]) << 16 |
                                   static_cast<std::uint32_t>(bytes[3]) << 24;
        if (code == info_code && !pause_.wait_for(info_delay_ms, active_)) break;
        // Deactivation may have begun during the read or the pause: hand nothing over then.
        if (!active_.load()) break;
        SendMessageW(hidden_window_.load(), command_message, 0, static_cast<LPARAM>(code));
        if (!pause_.wait_for(after_command_pause_ms, active_)) break;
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
    if (message == command_message && g_remote_manager)
        g_remote_manager->run_command(static_cast<std::uint32_t>(lparam));
    return DefWindowProcW(window, message, wparam, lparam);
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
