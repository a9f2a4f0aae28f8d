#include "player/store/config_store.h"

#include <climits>

#include "player/store/store_health.h"

namespace pelorine::player::store {

host::expected<std::unique_ptr<config_store>> config_store::open(sqlite3* db) {
    const bool read_only = sqlite3_db_readonly(db, "main") == 1;
    if (!read_only && !exec(db, "CREATE TABLE IF NOT EXISTS config(guid TEXT PRIMARY KEY, data BLOB)"))
        return host::unexpected(sqlite3_errmsg(db));
    std::unique_ptr<config_store> s(new config_store(db));
    s->read_only_ = read_only;
    s->select_ = statement(db, "SELECT data FROM config WHERE guid = ?1");
    s->upsert_ = statement(db,
                           "INSERT INTO config(guid, data) VALUES(?1, ?2) "
                           "ON CONFLICT(guid) DO UPDATE SET data = excluded.data");
    if (!s->select_.valid() || !s->upsert_.valid()) return host::unexpected(sqlite3_errmsg(db));
    return s;
}

host::expected<std::optional<std::vector<std::uint8_t>>> config_store::read(const host::guid& id) {
    auto key = id.to_string();
    auto stmt = select_.get();
    sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    std::optional<std::vector<std::uint8_t>> out;
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        // An empty blob comes back as a null pointer; it is still a stored (empty) value.
        auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 0));
        int n = sqlite3_column_bytes(stmt, 0);
        out.emplace(p, p + (p ? n : 0));
    } else if (rc != SQLITE_DONE) {
        // Read before the reset, which clears the connection's message.
        host::unexpected failure(sqlite3_errmsg(db_));
        select_.reset();
        return failure;
    }
    select_.reset();
    return out;
}

host::expected<> config_store::write(const host::guid& id, std::span<const std::uint8_t> data) {
    if (data.size() > INT_MAX) {
        store_health::instance().failed("Could not store setting " + id.to_string(), "value too large", SQLITE_TOOBIG);
        return host::unexpected("value too large");
    }
    // The one console line of the read-only start said that changes are not kept.
    if (read_only_) return {};
    auto key = id.to_string();
    auto stmt = upsert_.get();
    sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    // bind_blob with a null pointer would store NULL; an empty text is an empty blob, not "no value".
    static const std::uint8_t none = 0;
    sqlite3_bind_blob(stmt, 2, data.empty() ? &none : data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(stmt);
    const bool ok = rc == SQLITE_DONE;
    // Read before the reset, which clears the connection's message.
    const int code = ok ? SQLITE_OK : sqlite3_extended_errcode(db_);
    const std::string error = ok ? std::string() : sqlite3_errmsg(db_);
    upsert_.reset();
    auto& health = store_health::instance();
    if (ok) {
        health.stored();
        return {};
    }
    health.failed("Could not store setting " + key, error, code);
    return host::unexpected(error);
}

}  // namespace pelorine::player::store
