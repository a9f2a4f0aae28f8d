/*
 * Loads the stored settings from a database file over a read-only connection. A missing file and a
 * missing table are both normal results with no data, told apart by the exists flag. Other
 * failures return SQLite's or the system's message.
 */
#include "player/store/stored_settings.h"

#include <sqlite3.h>

#include <system_error>

#include "player/store/database.h"
#include "player/store/statement.h"

namespace pelorine::player::store {

host::expected<stored_settings> read_stored_settings(const std::filesystem::path& file) {
    stored_settings out;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        // A file that is merely absent sets no error code; one that cannot be checked does.
        if (ec) return host::unexpected(ec.message());
        return out;
    }
    out.exists = true;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // A failed open can still leave a handle to close. Declared before the statements, this is
    // destroyed after they are finalized.
    struct closer {
        sqlite3* db;
        ~closer() { sqlite3_close_v2(db); }
    } close_at_end{raw};
    if (rc != SQLITE_OK) {
        return host::unexpected(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    }
    sqlite3_busy_timeout(raw, database::busy_timeout_ms);
    statement has_table(raw, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'config'");
    if (!has_table.valid()) {
        return host::unexpected(sqlite3_errmsg(raw));
    }
    rc = sqlite3_step(has_table.get());
    if (rc == SQLITE_DONE) return out;  // never stored a setting
    if (rc != SQLITE_ROW) {
        return host::unexpected(sqlite3_errmsg(raw));
    }
    statement rows(raw, "SELECT guid, data FROM config");
    if (!rows.valid()) {
        return host::unexpected(sqlite3_errmsg(raw));
    }
    while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
        auto guid = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 0));
        auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(rows.get(), 1));
        int n = sqlite3_column_bytes(rows.get(), 1);
        // SQLite gives a null pointer for NULL and for an empty blob; both become an empty vector.
        if (guid) out.data[guid] = std::vector<std::uint8_t>(p, p + (p ? n : 0));
    }
    // An error partway discards the rows already read, so callers do not mistake a partial set for
    // the whole.
    if (rc != SQLITE_DONE) return host::unexpected(sqlite3_errmsg(raw));
    return out;
}

}  // namespace pelorine::player::store
