/*
 * Lays out the preferences page as constant data: a table of controls and the template record that
 * points to it. An entry's id is what the dialog procedure uses to tell the controls apart, while
 * labels and the group box carry -1 because nothing addresses them. The array's size is written
 * out, so a new control needs the count raised as well; a count too high would leave blank entries
 * at the end.
 */
#include <array>

#include "component/preferences_page.h"

namespace pelorine {
namespace {

using host::control_kind;
namespace ids = preferences_ids;

constexpr DWORD child = WS_CHILD | WS_VISIBLE;
// ES_AUTOHSCROLL lets a path or format script longer than the visible field be typed.
constexpr DWORD edit_style = child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
// Labels have no WS_TABSTOP, so Tab passes over them.
constexpr DWORD label_style = child | SS_LEFT | WS_GROUP;
constexpr DWORD button_style = child | BS_PUSHBUTTON | WS_TABSTOP;
// The AUTO style flips the check mark on a click by itself.
constexpr DWORD check_style = child | BS_AUTOCHECKBOX | WS_TABSTOP;

// In tab order. Positions and sizes in dialog units.
constexpr std::array<host::dialog_control, 14> controls{{
    {control_kind::edit, ids::music_directory, "", 15, 79, 171, 13, edit_style},
    {control_kind::static_text, -1, "Directory to search for music files:", 17, 68, 110, 8, label_style},
    {control_kind::push_button, ids::browse, "...", 189, 79, 23, 13, button_style},
    {control_kind::static_text, -1, "Bluetooth COM port:", 21, 29, 68, 9, label_style},
    {control_kind::edit, ids::com_port, "", 89, 27, 53, 13, edit_style},
    {control_kind::push_button, ids::connect, "Connect", 147, 27, 50, 14, button_style},
    {control_kind::auto_check_box, ids::auto_connect, "Automatically connect on startup", 19, 45, 120, 9, check_style},
    {control_kind::group_box, -1, "Communication settings", 15, 17, 193, 42, child | BS_GROUPBOX},
    {control_kind::static_text, -1, "Playlist title format (for the client):", 17, 98, 111, 8, label_style},
    {control_kind::edit, ids::title_format, "", 15, 108, 171, 13, edit_style},
    {control_kind::push_button, ids::help, "Help", 189, 108, 24, 13, button_style},
    {control_kind::auto_check_box, ids::random_next, "Next on client jumps to random file in Shuffle mode", 15, 132,
     192, 9, check_style},
    {control_kind::combo_box, ids::playlist, "", 117, 145, 96, 13, child | CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP},
    {control_kind::auto_check_box, ids::specific_playlist, "Always use specific playlist", 16, 147, 101, 10,
     check_style},
}};

}  // namespace

// DS_SETFONT makes the font name and size count. The controls reach 213 units across (189 + 24),
// inside the width of 287.
const host::dialog_template preferences_template{
    preferences_template_id, 287, 185, "MS Shell Dlg", 8, WS_CHILD | WS_DISABLED | DS_SETFONT | DS_FIXEDSYS, controls,
};

}  // namespace pelorine
