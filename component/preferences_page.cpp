/*
 * Fills the preferences dialog from the stored settings and writes each edit straight back as the
 * controls report it, with no separate apply step. The dialog procedure sends WM_INITDIALOG to the
 * filling code and WM_COMMAND to a switch that picks the setting by control id and acts on one
 * notification code per control. Some changes are also passed on to the remote manager, if there
 * is one. Text set from code raises the same notification as typing, so filling a field runs its
 * handler too.
 */
#include "component/preferences_page.h"

#include <cstddef>
#include <exception>
#include <string>

#include "component/remote_manager.h"
#include "component/settings.h"
#include "host/core.h"
#include "host/helpers.h"
#include "host/services/component_services.h"
#include "host/services/playlist_manager.h"

namespace pelorine {
namespace {

namespace ids = preferences_ids;

void apply_settings() {
    // Without a remote manager the new values are merely stored.
    if (g_remote_manager) g_remote_manager->apply_settings();
}

std::string field_text(HWND dialog, int id) {
    std::string text;
    host::uGetDlgItemText(dialog, id, text);
    return text;
}

std::string upper(const std::string& text) {
    std::string out;
    host::uAddStringUpper(out, text.c_str(), text.size());
    return out;
}

bool checked(HWND control) { return SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void set_check(HWND dialog, int id, int value) {
    SendDlgItemMessageW(dialog, id, BM_SETCHECK, value != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
}

/// Puts a setting's text into a field. By value: the field's change notification stores the text
/// back into the setting it came from while the call runs.
void show(HWND dialog, int id, std::string text) { host::uSetDlgItemText(dialog, id, text.c_str()); }

void fill_playlists(HWND dialog) {
    HWND list = GetDlgItem(dialog, ids::playlist);
    // Clearing first keeps a second fill from listing the playlists twice.
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    host::service_ptr<host::playlist_manager> playlists;
    try {
        playlists = host::standard_api_create<host::playlist_manager>();
    } catch (const std::exception&) {
        return;  // a host without playlists: the list stays empty
    }
    // Entries go in by playlist index, so a position in the list equals the index kept in
    // cfg_playlist_index. A sorted list would break that match.
    for (std::size_t i = 0; i < playlists->get_playlist_count(); ++i) {
        std::string name;
        playlists->playlist_get_name(i, name);
        host::uSendMessageText(list, CB_ADDSTRING, 0, name.c_str());
    }
}

void init_dialog(HWND dialog) {
    // The entries must exist before CB_SETCURSEL below can select one of them.
    fill_playlists(dialog);
    // These three calls raise EN_CHANGE, so command stores the texts again while the dialog is
    // still being filled, the port in upper case. Setting check marks and the list selection by
    // message raises no such notification.
    show(dialog, ids::music_directory, cfg_music_directory.get());
    show(dialog, ids::com_port, cfg_com_port.get());
    show(dialog, ids::title_format, cfg_title_format.get());
    set_check(dialog, ids::auto_connect, cfg_auto_connect.get());
    set_check(dialog, ids::random_next, cfg_random_next.get());
    set_check(dialog, ids::specific_playlist, cfg_use_specific_playlist.get());
    SendDlgItemMessageW(dialog, ids::playlist, CB_SETCURSEL, static_cast<WPARAM>(cfg_playlist_index.get()), 0);
    EnableWindow(GetDlgItem(dialog, ids::playlist), cfg_use_specific_playlist.get() != 0 ? TRUE : FALSE);
    EnableWindow(dialog, TRUE);
}

void add_music_folder(HWND dialog) {
    std::string folder = field_text(dialog, ids::music_directory);
    // A false result leaves both the field and the setting as they were.
    if (!host::uBrowseForFolder(dialog, "Select music directory", folder)) return;
    std::string list = cfg_music_directory.get();
    // Folders are joined with semicolons: "/a" plus "/b" gives "/a;/b", and an empty setting gets
    // no leading separator.
    if (!list.empty()) list += ';';
    list += folder;
    host::uSetDlgItemText(dialog, ids::music_directory, list.c_str());
    cfg_music_directory = list;
    apply_settings();
}

void reconnect(HWND dialog) {
    // The port is stored before the manager is switched off and on, so the restart happens with
    // the new value in place. Without a manager the port is still saved.
    cfg_com_port = upper(field_text(dialog, ids::com_port));
    if (!g_remote_manager) return;
    g_remote_manager->set_active(false);
    g_remote_manager->set_active(true);
}

/// The first main-menu command with this GUID, in the host's order; nothing when none has it.
void run_main_menu_command(const host::guid& command) {
    for (auto& group : host::service_enum<host::mainmenu_commands>()) {
        std::size_t n = group->get_command_count();
        for (std::size_t i = 0; i < n; ++i) {
            if (group->get_command(i) != command) continue;
            group->execute(i, nullptr);
            // Stops at the first match, so a GUID offered by several groups runs only once.
            return;
        }
    }
}

void command(HWND dialog, int id, WORD code, HWND control) {
    switch (id) {
        case ids::music_directory:
            // Edit controls also report events such as focus changes, which must not count as
            // edits.
            if (code != EN_CHANGE) return;
            cfg_music_directory = field_text(dialog, id);
            apply_settings();
            return;
        case ids::browse:
            if (code == BN_CLICKED) add_music_folder(dialog);
            return;
        case ids::com_port:
            // Stored on every keystroke but not applied, so a half-typed port triggers no
            // apply_settings call; the connect button restarts the manager.
            if (code == EN_CHANGE) cfg_com_port = upper(field_text(dialog, id));
            return;
        case ids::connect:
            if (code == BN_CLICKED) reconnect(dialog);
            return;
        case ids::auto_connect:
            if (code == BN_CLICKED) cfg_auto_connect = checked(control) ? 1 : 0;
            return;
        case ids::title_format:
            if (code != EN_CHANGE) return;
            cfg_title_format = field_text(dialog, id);
            apply_settings();
            return;
        case ids::help:
            if (code == BN_CLICKED) run_main_menu_command(host::mainmenu_title_formatting_help);
            return;
        case ids::random_next:
            if (code != BN_CLICKED) return;
            cfg_random_next = checked(control) ? 1 : 0;
            apply_settings();
            return;
        case ids::playlist:
            if (code != CBN_SELCHANGE) return;
            // CB_GETCURSEL gives a 0-based position, or CB_ERR (-1) when nothing is selected.
            cfg_playlist_index = static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0));
            apply_settings();
            return;
        case ids::specific_playlist: {
            if (code != BN_CLICKED) return;
            bool on = checked(control);
            cfg_use_specific_playlist = on ? 1 : 0;
            // Keeps the list usable only while the option is on, the same rule init_dialog sets at
            // the start.
            EnableWindow(GetDlgItem(dialog, ids::playlist), on ? TRUE : FALSE);
            apply_settings();
            return;
        }
        default:
            return;
    }
}

}  // namespace

INT_PTR preferences_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        init_dialog(dialog);
    } else if (message == WM_COMMAND) {
        // For a control's notification, the low word of wparam is its id, the high word the
        // notification code, and lparam its window handle.
        command(dialog, LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam));
    }
    // FALSE leaves messages to the default dialog handling; for WM_INITDIALOG it also means that
    // no default focus is set.
    return FALSE;
}

}  // namespace pelorine
