#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dialog.h"
#include "host/win32.h"
#include "player/runtime/event_loop.h"

namespace pelorine::player {

/// A dialog as the host's user interface names it: the number of its window handle.
using dialog_id = std::uint64_t;

/// One control of an open dialog, as the user sees it now.
struct control_state {
    /// Position in the template, which is also the tab order (0 first). Unique within a dialog,
    /// unlike `id`: labels and group boxes share the id -1.
    int index = 0;
    int id = -1;
    /// "static", "edit", "button", "checkbox", "groupbox" or "combobox".
    std::string kind;
    /// The text shown: caption, edit text, or the combo box's field (the selected item's text).
    std::string text;
    /// Position and size in dialog units.
    int x = 0, y = 0, width = 0, height = 0;
    bool enabled = true;
    /// Check boxes only.
    bool checked = false;
    /// Combo boxes only: the list's items in order, and the selected index (-1: none).
    std::vector<std::string> items;
    int selected = -1;
    /// The template's style bits (host/win32.h: WS_TABSTOP, WS_GROUP, WS_BORDER, ES_AUTOHSCROLL...).
    std::uint32_t style = 0;
    /// WS_TABSTOP: the keyboard reaches it, in `index` order.
    bool tab_stop = false;
};

/// An open dialog as the user sees it now.
struct dialog_state {
    dialog_id id = 0;
    /// Size in dialog units; `font` at `point_size` makes the units (a horizontal unit is a quarter
    /// of its average character width, a vertical unit an eighth of its height).
    int width = 0, height = 0;
    std::string font;
    int point_size = 0;
    /// A dialog is created disabled when its template says so, until its procedure enables it.
    bool enabled = true;
    std::vector<control_state> controls;
};

/// The open folder chooser.
struct chooser_state {
    /// The dialog whose procedure opened it (0 when its owner is no dialog).
    dialog_id owner = 0;
    std::string title;
    /// The folder shown, a native absolute path.
    std::string folder;
    /// The folder above it; empty at the root.
    std::string parent;
    /// Names (not paths) of the folders in `folder`, sorted; never files. Hidden folders (".name")
    /// are listed too.
    std::vector<std::string> subfolders;
};

/// What a user action came to (see dialog_manager::act).
enum class action_outcome {
    /// The dialog procedure ran the action and returned.
    finished,
    /// The procedure opened the folder chooser and waits for it: the action goes on once the
    /// chooser closes, and its changes arrive as events.
    chooser_open,
    /// Nothing ran: no such dialog, or it was destroyed before the action's turn.
    no_dialog,
    /// Nothing ran: no such control, or it cannot take this action (a label clicked, an index
    /// outside the list, a text for a button).
    bad_control,
    /// Nothing ran: the dialog or the control is disabled, or a folder chooser is open (it is modal).
    refused,
};

/// What changed, for observers (see dialog_manager::add_observer).
struct dialog_event {
    enum class kind {
        /// A dialog was created (its WM_INITDIALOG has run).
        created,
        /// A control changed (text, check, enabled, items, selection); `control` is its index. A
        /// change of the dialog's own enabled state gives control -1.
        control_changed,
        destroyed,
        chooser_opened,
        /// The chooser moved to another folder.
        chooser_changed,
        chooser_closed,
    };
    kind what;
    dialog_id dialog = 0;
    int control = -1;
};

/// The host's dialogs: creates them from component templates, keeps every control's state, and
/// delivers WM_INITDIALOG and WM_COMMAND (notification code in the high word of wParam, control id
/// in the low word, the control's handle in lParam) to the dialog procedure on the loop thread.
/// It runs the modal folder chooser too: the procedure that calls it waits in a nested run of the
/// loop until the user picks, cancels, the chooser times out, its owner is destroyed or the loop
/// quits.
///
/// Two faces, both on the loop thread only:
///  - the component's calls (host_runtime forwards host_api's dialog calls here);
///  - the user's: the host's user interface reads states and performs actions as a user would.
/// A caller on another thread hops to the loop thread first (event_loop::call).
///
/// A user interface on its own threads (a web server) uses it like this:
///   - the tree: loop.call([&] { nodes = preferences_tree(); });
///   - open a page: loop.call([&] { id = open_preferences_page(guid); if (id) s = dialogs.state(*id); });
///   - an action: loop.call_with_release([&](const auto& release) { dialogs.act_click(id, index,
///     [&, release](action_outcome r) { o = r; release(); }); }), which answers as soon as the action
///     has finished or opened the folder chooser; then loop.call([&] { s = dialogs.state(id); c = dialogs.chooser(); })
///     for the answer; `chooser_open` means the folder chooser now waits for the user;
///   - the chooser: loop.call([&] { ok = dialogs.chooser_pick(path); }) (or navigate, cancel);
///   - live updates: add_observer on the loop thread; the observer hands each event to the
///     server's own threads (it must not block the loop).
class dialog_manager {
public:
    /// The template numbered `id` among the resources of the module `instance`; null when none.
    using template_lookup = std::function<const host::dialog_template*(HINSTANCE instance, int id)>;
    using observer = std::function<void(const dialog_event&)>;
    using action_done = std::function<void(action_outcome)>;

    static constexpr std::chrono::minutes default_chooser_timeout{5};

    dialog_manager(event_loop& loop, template_lookup templates,
                   std::chrono::steady_clock::duration chooser_timeout = default_chooser_timeout);
    /// Cancels an open chooser and destroys every dialog (no messages are sent).
    ~dialog_manager();
    dialog_manager(const dialog_manager&) = delete;
    dialog_manager& operator=(const dialog_manager&) = delete;

    // ---- The component's calls (win32.h, host/dialog.h) ----

    /// Whether the handle is one of this manager's dialogs or controls (existing or not, a handle
    /// never names a message window).
    static bool is_dialog_handle(HWND window) noexcept;
    HWND create_dialog(HINSTANCE instance, int template_id, HWND parent, DLGPROC proc, LPARAM param);
    HWND item(HWND dialog, int id) const;
    /// CB_RESETCONTENT, CB_ADDSTRING (lParam a const char* UTF-8 text), CB_SETCURSEL, CB_GETCURSEL,
    /// BM_SETCHECK, BM_GETCHECK on controls; anything else gives 0.
    LRESULT send(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT send_text(HWND window, UINT message, WPARAM wparam, std::string_view text);
    /// Returns whether the window was disabled before.
    bool enable(HWND window, bool enable);
    bool get_text(HWND window, std::string& out) const;
    /// An edit sends EN_CHANGE afterwards (the procedure runs before this returns).
    bool set_text(HWND window, std::string_view text);
    /// Destroys a dialog (a control handle destroys nothing). Cancels the chooser it owns.
    bool destroy(HWND window);
    /// The modal folder chooser (host::uBrowseForFolder). False at once when a chooser is open
    /// already or the caller is not on the loop thread.
    bool browse_for_folder(HWND owner, std::string_view title, std::string& folder);

    // ---- The user's side ----

    static dialog_id id_of(HWND dialog) noexcept;
    static HWND handle_of(dialog_id id) noexcept;

    std::vector<dialog_id> dialogs() const;
    std::optional<dialog_state> state(dialog_id id) const;

    /// The user's actions on the control at `control_index` (control_state::index):
    ///  - text: types a whole new text into an edit (EN_CHANGE) or a combo box's field
    ///    (CBN_EDITCHANGE);
    ///  - click: presses a button (BN_CLICKED); an automatic check box toggles first;
    ///  - select: picks list item `index` of a combo box (CBN_SELCHANGE).
    /// `done` is called exactly once, on the loop thread: with `finished` when the procedure has
    /// returned, or with `chooser_open` as soon as the procedure opens the folder chooser (the
    /// procedure is then still waiting on the stack; its later changes arrive as events). Nothing
    /// runs, and `done` is called before this returns, for the other outcomes.
    void act_text(dialog_id dialog, int control_index, std::string text, action_done done);
    void act_click(dialog_id dialog, int control_index, action_done done);
    void act_select(dialog_id dialog, int control_index, int index, action_done done);

    /// The open chooser, if any.
    std::optional<chooser_state> chooser() const;
    /// Shows another folder (absolute native path; ".." style parts are resolved). False, and
    /// nothing changes, when it is not a readable folder or no chooser is open.
    bool chooser_navigate(const std::string& folder);
    /// Picks a folder (absolute native path; empty: the folder shown) and closes the chooser. False,
    /// and the chooser stays open, when it is not a folder or no chooser is open.
    bool chooser_pick(const std::string& folder);
    /// Closes the chooser as cancelled; false when none is open. Call it when the user's view of
    /// the chooser goes away.
    bool chooser_cancel();

    /// Where an exception that escaped a dialog procedure is reported (the procedure's call then
    /// counts as answered 0). The default writes it to standard error.
    void set_error_handler(std::function<void(const char* what)> on_error) { on_error_ = std::move(on_error); }

    /// Observers run on the loop thread, right after each change, in the order they were added. An
    /// observer must not add or remove observers. Returns a number for remove_observer.
    int add_observer(observer o);
    void remove_observer(int number);

private:
    struct dialog;
    struct control;
    struct open_chooser;
    enum class user_action { text, click, select };

    void act(dialog_id id, int control_index, user_action what, std::string text, int index, action_done done);
    dialog* find_dialog(HWND h);
    const dialog* find_dialog(HWND h) const;
    std::pair<dialog*, control*> find_control(HWND h);
    std::pair<const dialog*, const control*> find_control(HWND h) const;
    void notify(const dialog_event& e);
    void control_changed(const dialog& d, const control& c);
    void command(HWND dialog_handle, int control_id, WORD code, HWND control_handle);
    void close_chooser(bool picked, const std::string& folder);
    /// Runs a dialog procedure; what it throws goes to the error handler.
    void call_procedure(DLGPROC proc, HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

    event_loop& loop_;
    template_lookup templates_;
    std::chrono::steady_clock::duration chooser_timeout_;
    std::map<HWND, std::unique_ptr<dialog>> dialogs_;
    std::uint64_t next_dialog_ = 1;
    std::unique_ptr<open_chooser> chooser_;
    /// The action whose procedure is running, until its `done` has been called.
    action_done* pending_done_ = nullptr;
    std::function<void(const char*)> on_error_;
    std::map<int, observer> observers_;
    int next_observer_ = 1;
};

}  // namespace pelorine::player
