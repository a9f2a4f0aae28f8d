#pragma once

// Dialog templates that a component ships as resources, and the UTF-8 dialog calls of the helper
// library. A template lists its controls in tab order with their positions and sizes in dialog
// units; the host creates dialogs from it (CreateDialogParamW in win32.h) and keeps each control's
// state. Main thread, like every dialog call.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "host/win32.h"

namespace host {

/// What a control of a template is. The style bits (win32.h) refine it as the platform's do.
enum class control_kind : std::uint8_t {
    static_text,
    edit,
    push_button,
    /// A check box that toggles itself when clicked (BS_AUTOCHECKBOX).
    auto_check_box,
    group_box,
    /// A combo box with an editable field and a drop-down list (CBS_DROPDOWN).
    combo_box,
};

/// One control of a template. `id` -1 is the usual id of labels and group boxes, which nothing
/// addresses.
struct dialog_control {
    control_kind kind;
    int id;
    /// Initial text (UTF-8): a label's or button's caption; empty for most edits.
    const char* text;
    /// Position and size in dialog units.
    short x, y, width, height;
    /// WS_*, ES_*, BS_*, SS_*, CBS_* bits; the template adds WS_CHILD | WS_VISIBLE to each.
    DWORD style;
};

/// A dialog template: a DIALOGEX-like record with its font and its controls in tab order.
struct dialog_template {
    /// The number CreateDialogParamW names it by (MAKEINTRESOURCEW(resource_id)).
    int resource_id;
    /// Size in dialog units.
    short width, height;
    /// The font whose average character size makes the dialog units, and its size in points.
    const char* font;
    short point_size;
    /// WS_*, DS_* bits; WS_DISABLED creates the dialog disabled.
    DWORD style;
    std::span<const dialog_control> controls;
};

/// Registers a template among the resources of the module it is linked into. Create one static
/// instance per template; the module's list is complete before the host loads the module's
/// resources (see component_client.h).
class dialog_resource {
public:
    explicit dialog_resource(const dialog_template& t) noexcept;
    dialog_resource(const dialog_resource&) = delete;
    dialog_resource& operator=(const dialog_resource&) = delete;

    const dialog_template& get() const noexcept { return template_; }
    /// First registered template of this module; next() walks the rest in registration order.
    static const dialog_resource* first() noexcept;
    const dialog_resource* next() const noexcept { return next_; }

private:
    const dialog_template& template_;
    const dialog_resource* next_ = nullptr;
};

/// The control's text in UTF-8; false (and `out` empty) when there is no such control.
bool uGetDlgItemText(HWND dialog, int id, std::string& out);
/// Sets the control's text. An edit control then sends its EN_CHANGE to the dialog procedure
/// before this returns, as a user's edit does.
BOOL uSetDlgItemText(HWND dialog, int id, const char* text);
/// Sends a message whose lParam is a UTF-8 text (CB_ADDSTRING).
LRESULT uSendMessageText(HWND window, UINT message, WPARAM wparam, const char* text);
/// The modal folder chooser, titled `title`, starting at the folder in `folder` (the user's home
/// when that is empty or not a folder). The caller's procedure waits here, while the main loop
/// goes on running, until the user picks a folder (true, and its native path in `folder`) or
/// cancels (false, `folder` unchanged). A chooser left open for a few minutes cancels itself, as
/// does destroying `owner`. Main thread.
bool uBrowseForFolder(HWND owner, const char* title, std::string& folder);

}  // namespace host
