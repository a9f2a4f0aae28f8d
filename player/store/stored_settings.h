#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/expected.h"

namespace pelorine::player::store {

/// What a profile's database holds in its settings table, read without changing anything.
struct stored_settings {
    /// Stored data by GUID in upper-case registry form, as config_store keeps it.
    std::map<std::string, std::vector<std::uint8_t>> data;
    /// False when there is no database file yet (a profile never run).
    bool exists = false;
};

/// Reads the settings table through a read-only connection: nothing is created, written or
/// locked beyond SQLite's own shared read, so that it works beside a running host. Why the file
/// could not be read, when it could not.
host::expected<stored_settings> read_stored_settings(const std::filesystem::path& file);

}  // namespace pelorine::player::store
