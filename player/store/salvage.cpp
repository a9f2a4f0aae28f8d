/*
 * Rescues rows from a damaged SQLite database and squeezes multi-line text into one line. The
 * table list comes from the damaged file's own schema. For each entry the target runs the same
 * CREATE statement, then two passes read the source from opposite ends of its key order and insert
 * what they meet. Conflicting inserts are ignored, so the passes may overlap. The copying is one
 * transaction on the target, so a failed commit keeps none of it.
 */
#include "player/store/salvage.h"

#include <string_view>
#include <vector>

#include "host/utf8.h"
#include "player/store/statement.h"

namespace pelorine::player::store {
namespace {

// Makes an SQL identifier: inner quotes are doubled, so a"b becomes "a""b" and the name does not
// end early.
std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

struct table {
    std::string name;
    std::string sql;
    bool has_rowid = true;
    /// What orders its b-tree: "rowid", or the primary key's columns of a table without rowid.
    std::string order;
    // Declared columns, not counting the row id; copy_direction sizes its placeholder list from
    // it.
    int columns = 0;
};

std::vector<table> tables_of(sqlite3* db) {
    std::vector<table> out;
    statement list(db, "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    if (!list.valid()) return out;
    while (sqlite3_step(list.get()) == SQLITE_ROW) {
        auto name = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0));
        auto sql = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 1));
        // A std::string cannot be built from a null pointer, so such an entry is passed over.
        if (!name || !sql) continue;
        out.push_back({name, sql, true, "rowid", 0});
    }
    for (auto& t : out) {
        statement info(db, "SELECT name, pk FROM pragma_table_info(?1) ORDER BY pk");
        if (!info.valid()) continue;
        sqlite3_bind_text(info.get(), 1, t.name.c_str(), -1, SQLITE_TRANSIENT);
        std::string key;
        while (sqlite3_step(info.get()) == SQLITE_ROW) {
            ++t.columns;
            // pk is the column's 1-based place in the primary key, or 0 outside it. With columns
            // a, b, c and PRIMARY KEY(b, a), key becomes "b", "a" while columns reaches 3.
            if (sqlite3_column_int(info.get(), 1) == 0) continue;
            if (!key.empty()) key += ", ";
            key += quoted(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 0)));
        }
        bool without_rowid =
            t.sql.find("WITHOUT ROWID") != std::string::npos || t.sql.find("without rowid") != std::string::npos;
        if (without_rowid && !key.empty()) {
            t.order = key;
            t.has_rowid = false;
        }
    }
    return out;
}

/// Reads the table in one direction until the end or the first damaged page; inserts what it
/// read. Returns the rows inserted.
std::size_t copy_direction(sqlite3* from, sqlite3* to, const table& t, const char* direction) {
    // The row id goes with the row, so that a row met from both ends is stored once.
    std::string select =
        std::string(t.has_rowid ? "SELECT rowid, * FROM " : "SELECT * FROM ") + quoted(t.name) + " ORDER BY ";
    std::string order = t.order;
    if (order == "rowid") {
        select += "rowid " + std::string(direction);
    } else {
        // Every key column in the same direction.
        std::string with_dir;
        // Splits the key list and gives each column the direction: "a", "b" with DESC becomes "a"
        // DESC, "b" DESC. The step of 2 passes the comma and the space.
        std::size_t start = 0;
        while (start < order.size()) {
            auto comma = order.find(", ", start);
            auto column = order.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!with_dir.empty()) with_dir += ", ";
            with_dir += column + " " + direction;
            if (comma == std::string::npos) break;
            start = comma + 2;
        }
        select += with_dir;
    }
    statement read(from, select);
    // The row id is bound first when there is one: two declared columns then give width 3, the
    // list rowid, "a", "b" and the values ?, ?, ?. The names must stay in the order that SELECT *
    // returns.
    const int width = t.columns + (t.has_rowid ? 1 : 0);
    std::string columns = t.has_rowid ? "rowid" : "";
    {
        statement names(from, "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
        if (names.valid()) {
            sqlite3_bind_text(names.get(), 1, t.name.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(names.get()) == SQLITE_ROW) {
                if (!columns.empty()) columns += ", ";
                columns += quoted(reinterpret_cast<const char*>(sqlite3_column_text(names.get(), 0)));
            }
        }
    }
    std::string values;
    for (int i = 0; i < width; ++i) values += i ? ", ?" : "?";
    statement write(to, "INSERT OR IGNORE INTO " + quoted(t.name) + "(" + columns + ") VALUES(" + values + ")");
    // A CREATE that failed in salvage_rows shows up here as an INSERT that does not prepare; this
    // table then gives 0 and the others still run.
    if (!read.valid() || !write.valid()) return 0;
    std::size_t copied = 0;
    while (sqlite3_step(read.get()) == SQLITE_ROW) {
        int n = sqlite3_column_count(read.get());
        for (int i = 0; i < n && i < width; ++i)
            sqlite3_bind_value(write.get(), i + 1, sqlite3_column_value(read.get(), i));
        // An ignored duplicate reports 0 changes, so the second pass counts new rows only. With
        // rows 1 to 10 and row 5 unreadable, ASC adds 4 and DESC adds 5.
        if (sqlite3_step(write.get()) == SQLITE_DONE) copied += static_cast<std::size_t>(sqlite3_changes(to));
        write.reset();
    }
    return copied;
}

}  // namespace

std::size_t salvage_rows(sqlite3* from, sqlite3* to) {
    // SQLite does not nest BEGIN, so this fails, and nothing is copied, when `to` is already
    // inside a transaction.
    if (!exec(to, "BEGIN")) return 0;
    std::size_t copied = 0;
    for (const auto& t : tables_of(from)) {
        exec(to, t.sql.c_str());  // "already exists" is fine
        copied += copy_direction(from, to, t, "ASC");
        copied += copy_direction(from, to, t, "DESC");
    }
    if (!exec(to, "COMMIT")) {
        exec(to, "ROLLBACK");
        return 0;
    }
    return copied;
}

std::string one_line(std::string raw, std::size_t max_bytes) {
    // Its lines joined by "; ", other control characters as spaces.
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\r' || c == '\n') {
            while (i + 1 < raw.size() && (raw[i + 1] == '\r' || raw[i + 1] == '\n')) ++i;
            // A run of line breaks gives one separator, and none at either end: "a\r\n\nb\n"
            // becomes "a; b".
            if (!text.empty() && i + 1 < raw.size()) text += "; ";
            continue;
        }
        text.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
    }
    if (text.size() > max_bytes) {
        // Not in the middle of a UTF-8 sequence.
        text.resize(host::utf8_prefix_length(text, max_bytes));
        text += "...";
    }
    return text;
}

}  // namespace pelorine::player::store
