#include "player/store/database.h"

#include <ctime>
#include <system_error>

#include "player/store/statement.h"

namespace pelorine::player::store {
namespace {

/// A failure that the file itself is to blame for, so that setting it aside and starting fresh
/// loses nothing that could still be read. A lock held by another process or a full disk is not:
/// such a file is left alone.
bool file_is_bad(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT || code == SQLITE_CANTOPEN; }

std::string aside_name(const std::filesystem::path& file) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string base = file.string() + ".corrupt-" + stamp;
    std::string name = base;
    // Two failures within a second must not overwrite the first one's copy.
    for (int n = 2; std::filesystem::exists(name) || std::filesystem::exists(name + "-wal"); ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

}  // namespace

database::~database() { sqlite3_close_v2(db_); }

database::open_result database::open(const std::string& path) {
    open_result r;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    std::unique_ptr<database> db(new database(raw, path));
    auto fail = [&](int code) {
        r.code = code & 0xFF;
        r.error = sqlite3_errmsg(raw) ? sqlite3_errmsg(raw) : sqlite3_errstr(code);
        return std::move(r);
    };
    if (rc != SQLITE_OK) return fail(rc);
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, busy_timeout_ms);

    // WAL: a commit is in the log file before it returns, so a killed process loses nothing it
    // committed; synchronous=FULL also syncs the log at each commit, so a power cut does not either.
    // Settings change rarely and playlists change in one transaction per edit, so the cost is small.
    statement mode(raw, "PRAGMA journal_mode=WAL");
    if (!mode.valid()) return fail(sqlite3_extended_errcode(raw));
    rc = sqlite3_step(mode.get());
    if (rc != SQLITE_ROW) return fail(rc);
    mode = statement();
    std::string error;
    if (!exec(raw, "PRAGMA synchronous=FULL", error)) return fail(sqlite3_extended_errcode(raw));

    statement check(raw, "PRAGMA quick_check");
    if (!check.valid()) return fail(sqlite3_extended_errcode(raw));
    rc = sqlite3_step(check.get());
    if (rc != SQLITE_ROW) return fail(rc);
    auto text = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    if (!text || std::string_view(text) != "ok") {
        r.code = SQLITE_CORRUPT;
        r.error = text ? text : "integrity check failed";
        return r;
    }
    r.db = std::move(db);
    return r;
}

std::unique_ptr<database> database::open_in_memory() {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close_v2(raw);
        return nullptr;
    }
    sqlite3_extended_result_codes(raw, 1);
    return std::unique_ptr<database>(new database(raw, ":memory:"));
}

std::unique_ptr<database> open_profile_database(const std::filesystem::path& file,
                                                const std::function<void(std::string_view)>& console_error) {
    namespace fs = std::filesystem;
    const std::string wal = file.string() + "-wal";
    const std::string kept_wal = file.string() + "-wal.before-open";
    std::error_code ec;
    // SQLite deletes a log it cannot use when its connection closes, and the log of a damaged file
    // may hold the newest changes. A second name for it keeps its data until the file proved good.
    fs::remove(kept_wal, ec);
    bool wal_kept = false;
    if (fs::exists(wal, ec)) {
        fs::create_hard_link(wal, kept_wal, ec);
        if (ec) fs::copy_file(wal, kept_wal, ec);
        wal_kept = !ec;
    }

    auto first = database::open(file.string());
    if (first.db) {
        fs::remove(kept_wal, ec);
        return std::move(first.db);
    }
    auto report = [&](const std::string& tail) {
        console_error("The settings database " + file.string() + " could not be read (" + first.error + ")" + tail);
    };

    bool exists = fs::exists(file, ec);
    if (!exists || !file_is_bad(first.code)) {
        fs::remove(kept_wal, ec);
        report(": settings will not be kept after this run");
        return database::open_in_memory();
    }
    std::string aside = aside_name(file);
    fs::rename(file, aside, ec);
    if (ec) {
        fs::remove(kept_wal, ec);
        report(" nor moved aside (" + ec.message() + "): settings will not be kept after this run");
        return database::open_in_memory();
    }
    std::error_code wal_ec;
    if (wal_kept) {
        fs::rename(kept_wal, aside + "-wal", wal_ec);
        fs::remove(wal, wal_ec);
    } else if (fs::exists(wal, wal_ec)) {
        fs::rename(wal, aside + "-wal", wal_ec);
    }
    // Left in place, the bad file's log would be replayed into the fresh one; its index is derived.
    fs::remove(wal, wal_ec);
    fs::remove(file.string() + "-shm", wal_ec);

    auto fresh = database::open(file.string());
    if (fresh.db) {
        report("; it was moved to " + aside + " and the host starts on default settings");
        return std::move(fresh.db);
    }
    report("; it was moved to " + aside + ", but a new one could not be made (" + fresh.error +
           "): settings will not be kept after this run");
    return database::open_in_memory();
}

}  // namespace pelorine::player::store
