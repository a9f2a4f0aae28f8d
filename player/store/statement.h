#pragma once

// The one wrapper of SQLite calls that every part of the host uses: a prepared statement, a
// savepoint, and running SQL without results.

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelorine::player::store {

/// A prepared SQLite statement; finalized on destruction. Used on the thread that owns its database.
class statement {
public:
    statement() noexcept = default;
    /// Prepares sql on db; check valid() and, when false, sqlite3_errmsg(db).
    statement(sqlite3* db, std::string_view sql);
    statement(statement&& o) noexcept;
    statement& operator=(statement&& o) noexcept;
    ~statement();
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    bool valid() const noexcept { return stmt_ != nullptr; }
    sqlite3_stmt* get() const noexcept { return stmt_; }

    /// Binds by 1-based index; text and blobs are copied only when SQLite needs them past the step.
    statement& bind(int index, std::int64_t v);
    statement& bind(int index, double v);
    statement& bind(int index, std::string_view v);
    statement& bind_blob(int index, std::span<const std::uint8_t> v);
    statement& bind_null(int index);
    /// SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    /// Clears bindings and rewinds, ready for the next use.
    void reset() noexcept;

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
class savepoint {
public:
    explicit savepoint(sqlite3* db);
    ~savepoint();
    savepoint(const savepoint&) = delete;
    savepoint& operator=(const savepoint&) = delete;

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

/// Runs one or more statements without results; false on failure, whose text the database holds
/// (sqlite3_errmsg) until its next call.
bool exec(sqlite3* db, const char* sql);

}  // namespace pelorine::player::store
