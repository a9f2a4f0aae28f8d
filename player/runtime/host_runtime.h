#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "host/host_api.h"
#include "player/runtime/console.h"
#include "player/runtime/dialogs.h"
#include "player/runtime/event_loop.h"
#include "player/runtime/loop_events.h"
#include "player/runtime/service_registry.h"
#include "player/runtime/windows.h"
#include "player/store/config_store.h"

namespace pelorine::player {

/// The host's side of the component boundary, over the loop, the registry, the console, the
/// message windows and the config store. Members are callable on the threads host_api names; the
/// parts it is given must outlive it. Constructing it does not make it the process's host: the
/// program calls host::set_api() with it.
class host_runtime final : public host::host_api {
public:
    /// store may be null: settings changes are then not kept.
    host_runtime(event_loop& loop, console& out, service_registry& services, message_windows& windows,
                 store::config_store* store);

    std::size_t service_count(const host::guid& class_guid) override;
    host::service_ptr<host::service_base> service_get(const host::guid& class_guid, std::size_t index) override;
    bool is_main_thread() override;
    HWND main_window() override;
    void console_print(std::string_view line) override;
    void console_error(std::string_view line) override;
    /// Writes through to the store at once; a refusal goes to store_health (one console line per spell).
    void config_write(const host::guid& setting, std::span<const std::uint8_t> data) override;
    void metadb_lock() override;
    void metadb_unlock() override;
    ATOM register_class(const WNDCLASSW& cls) override;
    HWND create_window(std::string_view class_name, std::string_view title, HWND owner, HINSTANCE instance) override;
    LRESULT send_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool destroy_window(HWND window) override;
    /// Loop thread only; a window's timers end with the window. Their periods are divided by the
    /// timer scale.
    bool set_timer(HWND window, std::uintptr_t id, UINT elapse_ms) override;
    bool kill_timer(HWND window, std::uintptr_t id) override;

    /// Called on the writer's thread after each setting is written (stored or not), with its
    /// GUID: for the parts of the host that follow a setting. Set before components run.
    void set_setting_listener(std::function<void(const host::guid&)> listener) {
        setting_listener_ = std::move(listener);
    }

    /// Dialog calls go to `dialogs` (null: the host has no dialogs). Set it before components run;
    /// it must outlive the runtime's use.
    void set_dialogs(dialog_manager* dialogs) noexcept { dialogs_ = dialogs; }
    HWND create_dialog(HINSTANCE instance, int template_id, HWND parent, DLGPROC proc, LPARAM param) override;
    HWND dialog_item(HWND dialog, int id) override;
    bool enable_window(HWND window, bool enable) override;
    bool get_window_text(HWND window, std::string& out) override;
    bool set_window_text(HWND window, std::string_view text) override;
    LRESULT send_message_text(HWND window, UINT message, WPARAM wparam, std::string_view text) override;
    bool browse_for_folder(HWND owner, std::string_view title, std::string& folder) override;

    /// The window timers' speed-up from the PELORINE_TIMER_SCALE value `text` (a whole number
    /// from 1 to 1000, for tests); 1 for anything else.
    static unsigned timer_scale_from(const char* text);

private:
    /// The dialog manager when the call is on the loop thread and `window` is one of its handles.
    dialog_manager* dialogs_for(HWND window) const;

    std::function<void(const host::guid&)> setting_listener_;
    event_loop& loop_;
    console& console_;
    service_registry& services_;
    message_windows& windows_;
    /// The store's statements are not shared between threads; a write from off the main thread
    /// (which setting objects should not make, but may) waits here.
    std::mutex store_mutex_;
    store::config_store* store_;
    dialog_manager* dialogs_ = nullptr;
    /// Window timers: (window, id) to its timer, which goes with its entry. Loop thread only.
    std::map<std::pair<HWND, std::uintptr_t>, std::unique_ptr<timer_event>> timers_;
    /// Window timers run this many times faster than asked (1: as asked).
    unsigned timer_scale_;
};

}  // namespace pelorine::player
