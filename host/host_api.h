#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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

    /// Dialogs (see win32.h and host/dialog.h). A host without dialogs keeps these defaults: no
    /// dialog is ever created, and every call on a window fails. send_message reaches dialogs and
    /// their controls too. Main thread.
    virtual HWND create_dialog(HINSTANCE, int /*template_id*/, HWND /*parent*/, DLGPROC, LPARAM) { return nullptr; }
    virtual HWND dialog_item(HWND /*dialog*/, int /*id*/) { return nullptr; }
    /// Returns whether the window was disabled before; false also when it does not exist.
    virtual bool enable_window(HWND /*window*/, bool /*enable*/) { return false; }
    /// A control's text (an edit's text, a button's caption, a combo box's field), UTF-8.
    virtual bool get_window_text(HWND /*window*/, std::string& /*out*/) { return false; }
    /// Sets a control's text; an edit then sends its EN_CHANGE to the dialog, as a user's edit does.
    virtual bool set_window_text(HWND /*window*/, std::string_view /*text*/) { return false; }
    /// A message whose lParam is a text (CB_ADDSTRING).
    virtual LRESULT send_message_text(HWND /*window*/, UINT /*message*/, WPARAM, std::string_view /*text*/) {
        return 0;
    }
    /// The modal folder chooser; see uBrowseForFolder in host/dialog.h.
    virtual bool browse_for_folder(HWND /*owner*/, std::string_view /*title*/, std::string& /*folder*/) {
        return false;
    }

protected:
    ~host_api() = default;
};

/// The host this module talks to; null until the host (or a test) sets it.
host_api* api() noexcept;
void set_api(host_api* api) noexcept;

}  // namespace host
