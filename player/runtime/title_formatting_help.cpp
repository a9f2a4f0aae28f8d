/*
 * Serves one main-menu command at index 0; for other indexes the queries give a default GUID,
 * false or an untouched output text, and execute does nothing.
 */
#include "player/runtime/title_formatting_help.h"

namespace pelorine::player {

host::guid title_formatting_help::get_command(std::size_t index) {
    return index == 0 ? host::mainmenu_title_formatting_help : host::guid{};
}

void title_formatting_help::get_name(std::size_t index, std::string& out) {
    if (index == 0) out = command_name;
}

bool title_formatting_help::get_description(std::size_t index, std::string& out) {
    if (index != 0) return false;
    out = "Shows the fields and functions of title formatting scripts";
    return true;
}

void title_formatting_help::execute(std::size_t index, host::service_base*) {
    if (index != 0) return;
    // The first test matters: calling an empty std::function throws. A shower that gives false
    // falls through to the console line.
    if (show_ && show_()) return;
    if (!address_.empty())
        console_.print("Title formatting help: " + address_);
    else
        console_.print("Title formatting help: the help is a page of the web interface, which is off");
}

}  // namespace pelorine::player
