#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/expected.h"

namespace pelorine::player::store {

/// An open SQLite database in WAL mode with full sync and a busy time-out, closed on destruction.
/// The handle is opened in serialized mode, so the embedded player may share it; the host uses it
/// on the main thread.
class database {
public:
    /// Time a statement waits for another connection's lock before it gives SQLITE_BUSY.
    static constexpr int busy_timeout_ms = 5000;

    ~database();
    database(const database&) = delete;
    database& operator=(const database&) = delete;

    sqlite3* handle() const noexcept { return db_; }
    /// Whether the database was opened for reading only (changes are refused).
    bool read_only() const noexcept { return sqlite3_db_readonly(db_, "main") == 1; }
    /// The file, or ":memory:" for a database that lives in memory only.
    const std::string& path() const noexcept { return path_; }

    /// Outcome of opening a file, with what went wrong.
    struct open_result {
        std::unique_ptr<database> db;
        /// SQLite's primary result code of the failure (SQLITE_OK on success).
        int code = SQLITE_OK;
        std::string error;
    };
    /// Opens or creates the file and checks that it is an intact database (quick_check).
    static open_result open(const std::string& path);
    /// Opens an existing file for reading only, without making or changing any file beside it
    /// (its write-ahead log is read when it can be); checks it as open() does.
    static open_result open_read_only(const std::string& path);
    /// A database in memory, for a run whose settings cannot be kept.
    static std::unique_ptr<database> open_in_memory();

private:
    database(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

    sqlite3* db_;
    std::string path_;
};

/// Opens the profile's database file (creating it when missing).
/// - A damaged file (not a database, or pages that quick_check finds damaged) is moved aside as
///   "<file>.corrupt-YYYYMMDD-HHMMSS" (its write-ahead log with it), every row that can still be
///   read is copied into a fresh database that takes its place, and one console error line says
///   how many were saved.
/// - A file that cannot be written (a read-only profile folder or file, a full disk) is opened
///   for reading: the host runs on its settings and playlists, and one console error line names
///   the cause and says that changes are not kept. When even that fails, or there is no file, the
///   run goes on with a database in memory.
/// - A file (or its log) that the user may not read is never touched: the result says why, and
///   the host then exits.
host::expected<std::unique_ptr<database>> open_profile_database(
    const std::filesystem::path& file, const std::function<void(std::string_view)>& console_error);

}  // namespace pelorine::player::store
