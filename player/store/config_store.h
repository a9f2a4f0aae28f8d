#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/expected.h"
#include "host/guid.h"
#include "player/store/statement.h"

namespace pelorine::player::store {

/// The settings of every component, kept in the table config(guid TEXT PRIMARY KEY, data BLOB):
/// the GUID in upper-case registry form, the data in the setting's stored form. Each write is its
/// own committed transaction. Used on the thread that owns the database (the main thread).
class config_store {
public:
    /// Creates the table when missing and prepares the statements; the error otherwise. The
    /// database must outlive the store.
    static host::expected<std::unique_ptr<config_store>> open(sqlite3* db);

    /// The stored data, or nothing when the GUID has none; the error when it cannot be read.
    host::expected<std::optional<std::vector<std::uint8_t>>> read(const host::guid& id);
    /// Stores data under the GUID, replacing what was there; the error text on failure.
    /// Either way store_health hears of it (a refusal gives its console line there).
    /// On a database opened for reading only nothing is stored, and that is no failure.
    host::expected<> write(const host::guid& id, std::span<const std::uint8_t> data);

private:
    explicit config_store(sqlite3* db) : db_(db) {}

    sqlite3* db_;
    statement select_;
    statement upsert_;
    bool read_only_ = false;
};

}  // namespace pelorine::player::store
