/*
 * Connects the host's calls to the component: start-up and shut-down, the preferences page and the
 * about data. Start-up makes the global manager that the hidden window's procedure relies on, and
 * shut-down takes it apart again. The page and the about data do not use the manager here.
 */
#include "component/services.h"

#include <memory>
#include <string_view>

#include "component/preferences_page.h"
#include "component/remote_manager.h"
#include "component/settings.h"
#include "host/component_client.h"
#include "host/core.h"
#include "host/host_api.h"

namespace pelorine {

void initquit_bluetooth::on_init() {
    // Stored before activation, because window_proc reaches the manager only through this pointer.
    g_remote_manager = std::make_unique<remote_manager>();
    if (cfg_auto_connect.get() != 0)
        g_remote_manager->set_active(true);
    else
        // A fresh profile starts so; without a word the phone would just find no answer.
        host::console::print(link_off_line);
}

void initquit_bluetooth::on_quit() {
    if (!g_remote_manager) return;
    g_remote_manager->set_active(false);
    g_remote_manager->teardown();
    // Comes after teardown, so the destructor's own teardown finds no protocol engine and returns
    // at once.
    g_remote_manager.reset();
}

HWND config_tessaly::create(HWND parent) {
    return CreateDialogParamW(host::module_instance(), MAKEINTRESOURCEW(preferences_template_id), parent,
                              preferences_dialog_proc, 0);
}

void component_version::get_file_name(std::string& out) {
    out.clear();
    HINSTANCE module = host::module_instance();
    // Without a module or path the name stays empty.
    if (!module || !module->file_path) return;
    std::string_view path(module->file_path);
    auto slash = path.find_last_of('/');
    // "/usr/lib/foo.so" gives "foo.so"; a path without a slash is taken whole.
    out.assign(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void component_version::get_about_message(std::string& out) {
    out =
        "Pelorine turns a phone into a remote control for the player.\n"
        "\n"
        "The phone talks to the PC over a Bluetooth serial link: it can play, pause, stop, skip and "
        "seek, set the volume, switch shuffle and repeat, show what is playing, fetch the playlist "
        "and browse the music folders to play or queue a file.\n"
        "\n"
        "Its settings name the serial port of the link (com_port) and the music folders the phone "
        "may browse (music_directory).";
}

}  // namespace pelorine
