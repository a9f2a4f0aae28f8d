#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "host/guid.h"
#include "host/service.h"
#include "host/win32.h"

namespace host {

/// What the host gave a component at load: the file it was loaded from.
struct module_info {
    /// Absolute path of the component's library file.
    const char* file_path = nullptr;
};

/// The host's side of the component boundary. The host program implements it once and hands it to
/// every component at load; the helpers of host/ (console, core_api, service lookup, windows,
/// setting objects) forward to it. Unless a member says otherwise, call it on the main thread.
class host_api {
public:
    /// Number of registered services of a class, and one of them by index (0 to count - 1).
    virtual std::size_t service_count(const guid& class_guid) = 0;
    virtual service_ptr<service_base> service_get(const guid& class_guid, std::size_t index) = 0;

    /// Any thread.
    virtual bool is_main_thread() = 0;
    virtual HWND main_window() = 0;

    /// One console line, as written. Any thread.
    virtual void console_print(std::string_view line) = 0;
    /// One error line; the host shows it after "ERROR : ". Any thread.
    virtual void console_error(std::string_view line) = 0;

    /// A setting changed: the host stores its new data at once (the stored form of the setting).
    virtual void config_write(const guid& setting, std::span<const std::uint8_t> data) = 0;

    /// The metadata lock that guards every item's track information. Any thread.
    virtual void metadb_lock() = 0;
    virtual void metadb_unlock() = 0;

    /// Message windows (see win32.h). send_message may be called from any thread.
    virtual ATOM register_class(const WNDCLASSW& cls) = 0;
    virtual HWND create_window(std::string_view class_name, std::string_view title, HWND owner, HINSTANCE instance) = 0;
    virtual LRESULT send_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) = 0;
    virtual bool destroy_window(HWND window) = 0;
    /// Window timers (SetTimer, KillTimer): WM_TIMER to the window's procedure on the main thread.
    virtual bool set_timer(HWND window, std::uintptr_t id, UINT elapse_ms) = 0;
    virtual bool kill_timer(HWND window, std::uintptr_t id) = 0;

protected:
    ~host_api() = default;
};

/// The host this module talks to; null until the host (or a test) sets it.
host_api* api() noexcept;
void set_api(host_api* api) noexcept;

}  // namespace host
