/*
 * Wraps prepared statements and savepoints so that their cleanup follows C++ scope. A statement
 * owns its handle, and a null handle marks one that failed to prepare or was moved from. A
 * savepoint undoes its changes on destruction unless commit() ran first, and it reports through
 * the same exec() helper that callers use.
 */
#include "player/store/statement.h"

#include <climits>
#include <utility>

namespace pelorine::player::store {

statement::statement(sqlite3* db, std::string_view sql) {
    // The length is passed on as an int; a longer text leaves the statement invalid instead of
    // being cut.
    if (sql.size() > INT_MAX) return;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

statement::statement(statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)) {}

statement& statement::operator=(statement&& o) noexcept {
    if (this != &o) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(o.stmt_, nullptr);
    }
    return *this;
}

statement::~statement() { sqlite3_finalize(stmt_); }

void statement::reset() noexcept {
    if (!stmt_) return;
    // Resetting alone keeps the old bindings, so they are cleared separately.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

statement& statement::bind(int index, std::int64_t v) {
    sqlite3_bind_int64(stmt_, index, v);
    return *this;
}

statement& statement::bind(int index, double v) {
    sqlite3_bind_double(stmt_, index, v);
    return *this;
}

statement& statement::bind(int index, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so v may go away after this call. A view
    // whose data pointer is null binds NULL, not empty text.
    sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

statement& statement::bind_blob(int index, std::span<const std::uint8_t> v) {
    // A zero-length blob with a null pointer would be stored as NULL.
    static const std::uint8_t empty = 0;
    sqlite3_bind_blob64(stmt_, index, v.empty() ? &empty : v.data(), v.size(), SQLITE_TRANSIENT);
    return *this;
}

statement& statement::bind_null(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

int statement::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

std::string_view statement::column_text(int i) const {
    auto p = sqlite3_column_text(stmt_, i);
    // Asked after the text, because fetching the text may convert the value and change its length.
    // The returned view is SQLite's memory and ends with the next step, reset or finalize.
    auto n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view{};
}

std::span<const std::uint8_t> statement::column_blob(int i) const {
    auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
    auto n = sqlite3_column_bytes(stmt_, i);
    return p ? std::span<const std::uint8_t>(p, static_cast<std::size_t>(n)) : std::span<const std::uint8_t>{};
}

savepoint::savepoint(sqlite3* db) : db_(db) { open_ = exec(db_, "SAVEPOINT change"); }

savepoint::~savepoint() {
    if (!open_) return;
    // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; RELEASE then removes
    // it.
    exec(db_, "ROLLBACK TO change");
    exec(db_, "RELEASE change");
}

bool savepoint::commit() {
    if (!open_) return false;
    // Cleared first, so the destructor does nothing after either result; a failed release is
    // rolled back below.
    open_ = false;
    if (exec(db_, "RELEASE change")) return true;
    commit_code_ = sqlite3_extended_errcode(db_);
    commit_error_ = sqlite3_errmsg(db_);
    exec(db_, "ROLLBACK TO change");
    exec(db_, "RELEASE change");
    return false;
}

bool exec(sqlite3* db, const char* sql) { return db && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace pelorine::player::store
