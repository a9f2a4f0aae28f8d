#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/cfg_var.h"
#include "host/expected.h"
#include "player/runtime/console.h"
#include "player/store/config_store.h"

namespace pelorine::player {

/// Gives every setting its stored data, when the store has some; the others keep their defaults.
/// Stored data of the wrong size for its setting is reported on the console and ignored. Main thread.
void restore_settings(const std::vector<host::cfg_var*>& settings, store::config_store& store, console& out);

/// A --set NAME=VALUE turned into a setting and its new stored form.
struct setting_assignment {
    host::cfg_var* setting;
    std::vector<std::uint8_t> data;
};

/// Matches each NAME to a setting by cfg_var::name() and converts VALUE to the setting's stored
/// form: a text setting takes the text as it stands, an integer setting needs a base-10 32-bit
/// integer. All or nothing: on the first name that is unknown or shared by several settings, or a
/// value that is not such an integer, gives nothing but the message.
host::expected<std::vector<setting_assignment>> resolve_assignments(
    const std::vector<host::cfg_var*>& settings, const std::vector<std::pair<std::string, std::string>>& requested);

}  // namespace pelorine::player
