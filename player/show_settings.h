#pragma once

#include <string>
#include <vector>

#include "host/cfg_var.h"
#include "player/runtime/command_line.h"
#include "player/store/stored_settings.h"

namespace pelorine::player {

/// One line per setting: "name = current (default: value)", texts in double quotes with control
/// characters as \xNN, a setting without a name under its GUID, and a note where the stored data
/// cannot be used. Takes the settings while they still hold their defaults.
std::string describe_settings(const std::vector<host::cfg_var*>& settings, const store::stored_settings& stored);

/// pelorine --show-settings: loads the components for their settings and defaults (no start-up
/// call), reads the profile's database read-only, prints, and gives the exit status.
int show_settings(const options& opts);

}  // namespace pelorine::player
