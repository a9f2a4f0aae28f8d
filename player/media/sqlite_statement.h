#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelorine::player {

/// One prepared statement; finalized on destruction. Owned by one thread.
class sqlite_statement {
public:
    sqlite_statement(sqlite3* db, std::string_view sql);
    ~sqlite_statement() { sqlite3_finalize(stmt_); }
    sqlite_statement(const sqlite_statement&) = delete;
    sqlite_statement& operator=(const sqlite_statement&) = delete;

    bool ok() const noexcept { return stmt_ != nullptr; }
    /// Binds by 1-based index; text and blobs are copied only when SQLite needs them past the step.
    sqlite_statement& bind(int index, std::int64_t v);
    sqlite_statement& bind(int index, double v);
    sqlite_statement& bind(int index, std::string_view v);
    sqlite_statement& bind_blob(int index, std::span<const std::uint8_t> v);
    sqlite_statement& bind_null(int index);
    /// SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    void reset();

    std::int64_t column_int(int i) const { return sqlite3_column_int64(stmt_, i); }
    double column_double(int i) const { return sqlite3_column_double(stmt_, i); }
    int column_type(int i) const { return sqlite3_column_type(stmt_, i); }
    std::string_view column_text(int i) const;
    std::span<const std::uint8_t> column_blob(int i) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

/// A savepoint that rolls back unless committed: one per bulk change, so that a change is stored
/// whole or not at all, also when the caller already holds a transaction. Owned by one thread.
class sqlite_savepoint {
public:
    explicit sqlite_savepoint(sqlite3* db);
    ~sqlite_savepoint();
    sqlite_savepoint(const sqlite_savepoint&) = delete;
    sqlite_savepoint& operator=(const sqlite_savepoint&) = delete;

    bool ok() const noexcept { return open_; }
    bool commit();
    /// When commit() failed: SQLite's extended code and message, read before the rollback that
    /// follows resets them (0 and empty otherwise).
    int commit_code() const noexcept { return commit_code_; }
    const std::string& commit_error() const noexcept { return commit_error_; }

private:
    sqlite3* db_;
    bool open_ = false;
    int commit_code_ = 0;
    std::string commit_error_;
};

/// Runs SQL without results; false on failure.
bool sqlite_exec(sqlite3* db, const char* sql);

}  // namespace pelorine::player
