#pragma once

#include <filesystem>
#include <string>

#include "host/expected.h"

namespace pelorine::player::store {

/// The database's file name inside the profile folder.
inline constexpr const char* database_file_name = "pelorine.db";

/// $XDG_CONFIG_HOME/pelorine when that variable holds an absolute path, else ~/.config/pelorine
/// (the home folder from $HOME, else the password database). Empty when there is no home at all.
std::filesystem::path default_profile_dir();

/// Makes the folder, and any missing parent, with mode 0700 (the settings are the user's alone);
/// a folder that exists keeps its mode. The reason when it cannot be made or is no folder.
host::expected<> ensure_profile_dir(const std::filesystem::path& dir);

}  // namespace pelorine::player::store
