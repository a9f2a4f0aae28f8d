/*
 * Wraps SQLite's C calls so that statements and savepoints are released by scope. A caller
 * prepares a statement, checks ok(), binds, steps and reads columns, and may reset it to run
 * again. Text and blob views point into SQLite's memory and end with the next step, reset or
 * finalize. A savepoint undoes its changes unless commit() succeeds.
 */
#include "player/media/sqlite_statement.h"

namespace pelorine::player {

sqlite_statement::sqlite_statement(sqlite3* db, std::string_view sql) {
    if (db && sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

sqlite_statement& sqlite_statement::bind(int index, std::int64_t v) {
    sqlite3_bind_int64(stmt_, index, v);
    return *this;
}

sqlite_statement& sqlite_statement::bind(int index, double v) {
    sqlite3_bind_double(stmt_, index, v);
    return *this;
}

sqlite_statement& sqlite_statement::bind(int index, std::string_view v) {
    // SQLITE_TRANSIENT has SQLite copy the bytes during this call, so the view need not outlive
    // it.
    sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

sqlite_statement& sqlite_statement::bind_blob(int index, std::span<const std::uint8_t> v) {
    // A zero-length blob with a null pointer would be stored as NULL.
    static const std::uint8_t empty = 0;
    sqlite3_bind_blob64(stmt_, index, v.empty() ? &empty : v.data(), v.size(), SQLITE_TRANSIENT);
    return *this;
}

sqlite_statement& sqlite_statement::bind_null(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

int sqlite_statement::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

void sqlite_statement::reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the old bindings; once cleared, an index not bound again is NULL in the
    // next run.
    sqlite3_clear_bindings(stmt_);
}

std::string_view sqlite_statement::column_text(int i) const {
    // Fetched before the length: this call may convert the value to UTF-8, and the byte count must
    // be that of the converted text.
    auto p = sqlite3_column_text(stmt_, i);
    auto n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view{};
}

std::span<const std::uint8_t> sqlite_statement::column_blob(int i) const {
    auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
    auto n = sqlite3_column_bytes(stmt_, i);
    return p ? std::span<const std::uint8_t>(p, static_cast<std::size_t>(n)) : std::span<const std::uint8_t>{};
}

bool sqlite_exec(sqlite3* db, const char* sql) {
    return db && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite_savepoint::sqlite_savepoint(sqlite3* db) : db_(db) { open_ = sqlite_exec(db_, "SAVEPOINT media_change"); }

sqlite_savepoint::~sqlite_savepoint() {
    if (!open_) return;
    // ROLLBACK TO undoes the changes but leaves the savepoint on the stack, so RELEASE must follow
    // to remove it.
    sqlite_exec(db_, "ROLLBACK TO media_change");
    sqlite_exec(db_, "RELEASE media_change");
}

bool sqlite_savepoint::commit() {
    if (!open_) return false;
    // Cleared before the release, so the destructor does nothing after either result.
    open_ = false;
    if (sqlite_exec(db_, "RELEASE media_change")) return true;
    commit_code_ = sqlite3_extended_errcode(db_);
    commit_error_ = sqlite3_errmsg(db_);
    sqlite_exec(db_, "ROLLBACK TO media_change");
    sqlite_exec(db_, "RELEASE media_change");
    return false;
}

}  // namespace pelorine::player
