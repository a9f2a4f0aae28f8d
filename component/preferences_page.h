#pragma once

// The component's preferences page: dialog template 106 and its dialog procedure. The page edits
// the settings at once: every change of a field or check box is stored as it happens, and the
// settings the protocol engine and the player control copy are passed on (apply_settings). The
// Connect button restarts the link. Main thread, as the host runs dialogs.

#include "host/dialog.h"
#include "host/win32.h"

namespace pelorine {

/// The number the page's template is known by among the component's resources.
inline constexpr int preferences_template_id = 106;

/// Control ids of the template.
namespace preferences_ids {
inline constexpr int music_directory = 1002;
inline constexpr int browse = 1003;
inline constexpr int com_port = 1004;
inline constexpr int connect = 1005;
inline constexpr int auto_connect = 1006;
inline constexpr int title_format = 1007;
inline constexpr int help = 1008;
inline constexpr int random_next = 1009;
inline constexpr int playlist = 1010;
inline constexpr int specific_playlist = 1011;
}  // namespace preferences_ids

/// Template 106 (registered as a resource of the module in export.cpp).
extern const host::dialog_template preferences_template;

/// The page's dialog procedure: WM_INITDIALOG fills the controls from the settings, WM_COMMAND
/// stores each change. Answers FALSE to every message.
INT_PTR preferences_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace pelorine
