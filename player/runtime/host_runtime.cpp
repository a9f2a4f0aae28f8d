/*
 * Answers the components' host calls by passing each to the part that does the work: service
 * registry, console, config store, message windows or dialog manager. The kind of window handle
 * picks the route, dialog handles going to the dialog manager and others to the message windows.
 * Calls that go through dialogs_for, and the timer calls, fail quietly off the loop thread with
 * null, false or 0. Window timers are kept here: set_timer makes one per window and id, and it
 * ends through kill_timer, through destroy_window, or by itself when it fires and finds its window
 * gone.
 */
#include "player/runtime/host_runtime.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

namespace pelorine::player {
namespace {

/// The host's metadata lock, whatever the back end. Any thread. No back end changes an item's
/// information after making it, so the lock mostly serves callers that copy information under it
/// as the host interface asks.
std::recursive_mutex& metadb_mutex() {
    // Recursive, so a thread that holds the lock may take it again; it must then unlock as many
    // times as it locked.
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace

host_runtime::host_runtime(event_loop& loop, console& out, service_registry& services, message_windows& windows,
                           store::config_store* store)
    : loop_(loop),
      console_(out),
      services_(services),
      windows_(windows),
      store_(store),
      timer_scale_(timer_scale_from(std::getenv("PELORINE_TIMER_SCALE"))) {}

// from_chars takes no sign or leading space and reports overflow, and the whole text must be used
// up: "20" gives 20, while "", "+5", "20x", "0" and "1001" give 1. The result is never 0, which
// set_timer needs because it divides by it.
unsigned host_runtime::timer_scale_from(const char* text) {
    if (!text) return 1;
    const std::string_view digits = text;
    unsigned scale = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), scale);
    if (ec != std::errc() || end != digits.data() + digits.size() || scale < 1 || scale > 1000) return 1;
    return scale;
}

std::size_t host_runtime::service_count(const host::guid& class_guid) { return services_.count(class_guid); }

host::service_ptr<host::service_base> host_runtime::service_get(const host::guid& class_guid, std::size_t index) {
    return services_.get(class_guid, index);
}

bool host_runtime::is_main_thread() { return loop_.is_loop_thread(); }

HWND host_runtime::main_window() { return windows_.main_window(); }

void host_runtime::console_print(std::string_view line) { console_.print(line); }

void host_runtime::console_error(std::string_view line) { console_.error(line); }

void host_runtime::config_write(const host::guid& setting, std::span<const std::uint8_t> data) {
    if (setting_listener_) setting_listener_(setting);
    if (!store_) return;
    // A refusal is reported by store_health, once for its spell.
    std::lock_guard lock(store_mutex_);
    (void)store_->write(setting, data);
}

void host_runtime::metadb_lock() { metadb_mutex().lock(); }

void host_runtime::metadb_unlock() { metadb_mutex().unlock(); }

ATOM host_runtime::register_class(const WNDCLASSW& cls) { return windows_.register_class(cls); }

HWND host_runtime::create_window(std::string_view class_name, std::string_view title, HWND owner, HINSTANCE instance) {
    return windows_.create(class_name, title, owner, instance);
}

LRESULT host_runtime::send_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // With no dialog manager set, a dialog handle gets 0 here and is not passed on to the message
    // windows.
    if (dialog_manager::is_dialog_handle(window)) return dialogs_ ? dialogs_->send(window, message, wparam, lparam) : 0;
    return windows_.send(window, message, wparam, lparam);
}

bool host_runtime::destroy_window(HWND window) {
    if (dialog_manager::is_dialog_handle(window)) {
        auto d = dialogs_for(window);
        return d && d->destroy(window);
    }
    if (!windows_.destroy(window)) return false;
    // Timers of windows that no longer exist (the window and those it owned) go with them.
    if (loop_.is_loop_thread()) {
        // Erasing an entry destroys its timer_event, which cancels it in the loop. Off the loop
        // thread the map is left alone; a timer left behind removes itself when it next fires.
        for (auto it = timers_.begin(); it != timers_.end();) {
            if (windows_.exists(it->first.first)) {
                ++it;
                continue;
            }
            it = timers_.erase(it);
        }
    }
    return true;
}

dialog_manager* host_runtime::dialogs_for(HWND window) const {
    if (!dialogs_ || !loop_.is_loop_thread()) return nullptr;
    // A null window is let through as well, so the manager itself answers for it; a message
    // window's handle gives null.
    return window == nullptr || dialog_manager::is_dialog_handle(window) ? dialogs_ : nullptr;
}

HWND host_runtime::create_dialog(HINSTANCE instance, int template_id, HWND parent, DLGPROC proc, LPARAM param) {
    if (!dialogs_ || !loop_.is_loop_thread()) return nullptr;
    if (!parent) parent = windows_.main_window();
    return dialogs_->create_dialog(instance, template_id, parent, proc, param);
}

HWND host_runtime::dialog_item(HWND dialog, int id) {
    auto d = dialogs_for(dialog);
    return d ? d->item(dialog, id) : nullptr;
}

bool host_runtime::enable_window(HWND window, bool enable) {
    auto d = dialogs_for(window);
    return d && d->enable(window, enable);
}

bool host_runtime::get_window_text(HWND window, std::string& out) {
    auto d = dialogs_for(window);
    return d && d->get_text(window, out);
}

bool host_runtime::set_window_text(HWND window, std::string_view text) {
    auto d = dialogs_for(window);
    return d && d->set_text(window, text);
}

LRESULT host_runtime::send_message_text(HWND window, UINT message, WPARAM wparam, std::string_view text) {
    auto d = dialogs_for(window);
    return d ? d->send_text(window, message, wparam, text) : 0;
}

bool host_runtime::browse_for_folder(HWND owner, std::string_view title, std::string& folder) {
    // The owner may be an ordinary window, so this makes its own checks: dialogs_for would turn
    // such a handle away.
    if (!dialogs_ || !loop_.is_loop_thread()) return false;
    return dialogs_->browse_for_folder(owner, title, folder);
}

bool host_runtime::set_timer(HWND window, std::uintptr_t id, UINT elapse_ms) {
    if (!loop_.is_loop_thread() || !windows_.exists(window)) return false;
    // Setting an id that is already running restarts it with the new time, so a window has one
    // timer per id.
    kill_timer(window, id);
    // As on the desktop platform, a time of 0 is the shortest the timer knows, not a spin.
    // A test may run the timers faster, to see a back-off of seconds grow in a fraction of that.
    const auto period = std::chrono::milliseconds(std::max<UINT>(std::max<UINT>(elapse_ms, 1) / timer_scale_, 1));
    auto timer = std::make_unique<timer_event>(loop_, [this, window, id] {
        if (!windows_.exists(window)) {
            // This destroys the timer_event that is firing. It can, because timer_event runs a
            // copy of its callback, and the captures used here live in that copy.
            kill_timer(window, id);
            return;
        }
        windows_.send(window, WM_TIMER, id, 0);
    });
    // The period must stay above zero, since timer_event takes zero as one-shot. At scale 100,
    // 5000 ms becomes 50, and 10 ms divides to 0 and is raised to 1.
    timer->schedule(period, period);
    timers_[{window, id}] = std::move(timer);
    return true;
}

bool host_runtime::kill_timer(HWND window, std::uintptr_t id) {
    if (!loop_.is_loop_thread()) return false;
    auto it = timers_.find({window, id});
    if (it == timers_.end()) return false;
    timers_.erase(it);
    return true;
}

}  // namespace pelorine::player
