#pragma once

#include <sqlite3.h>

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

    /// Clears bindings and rewinds, ready for the next use.
    void reset() noexcept;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

/// Runs one or more statements without results; false with the error text on failure.
bool exec(sqlite3* db, const char* sql, std::string& error);

}  // namespace pelorine::player::store
