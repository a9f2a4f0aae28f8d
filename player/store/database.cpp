#include "player/store/database.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "player/store/salvage.h"
#include "player/store/statement.h"

namespace pelorine::player::store {
namespace {

/// A failure that the file itself is to blame for, so that setting it aside and starting fresh
/// loses nothing that could still be read. A lock held by another process or a full disk is not:
/// such a file is left alone.
/// Only damage: a file that cannot be opened (permissions, a read-only folder) is not bad.
bool file_is_bad(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

/// Why a file in this folder cannot be written, in words; empty when no cause is seen.
std::string write_trouble(const std::filesystem::path& file) {
    auto dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) == 0) {
        if (fs.f_flag & ST_RDONLY) return "the profile folder is read-only";
        if (fs.f_bavail == 0 || fs.f_favail == 0) return "no space left on the device";
    }
    if (::access(dir.c_str(), W_OK) != 0) return "the profile folder is read-only";
    if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), W_OK) != 0) return "the database file is read-only";
    return {};
}

/// A reason the user may not read the file or its log, or empty.
std::string unreadable(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (errno == EACCES || errno == EPERM) return path + ": " + std::strerror(errno);
    return {};
}

/// quick_check: empty when the file is intact, else its first complaint.
bool check_intact(sqlite3* db, database::open_result& r) {
    statement check(db, "PRAGMA quick_check");
    if (!check.valid()) {
        r.code = sqlite3_extended_errcode(db) & 0xFF;
        r.error = sqlite3_errmsg(db);
        return false;
    }
    int rc = sqlite3_step(check.get());
    if (rc != SQLITE_ROW) {
        r.code = rc & 0xFF;
        r.error = sqlite3_errmsg(db);
        return false;
    }
    auto text = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    if (!text || std::string_view(text) != "ok") {
        r.code = SQLITE_CORRUPT;
        r.error = one_line(text ? text : "integrity check failed");
        return false;
    }
    return true;
}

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
    if (!exec(raw, "PRAGMA synchronous=FULL")) return fail(sqlite3_extended_errcode(raw));

    if (!check_intact(raw, r)) return r;
    r.db = std::move(db);
    return r;
}

database::open_result database::open_read_only(const std::string& path) {
    open_result r;
    // Plainly first, which reads the log when its index can be had; else as an unchanging file,
    // which needs nothing beside it (a log left by a killed run is then not seen).
    for (const std::string& name : {path, "file:" + path + "?immutable=1"}) {
        sqlite3* raw = nullptr;
        int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | (name == path ? 0 : SQLITE_OPEN_URI);
        int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
        std::unique_ptr<database> db(new database(raw, path));
        if (rc != SQLITE_OK) {
            r.code = rc & 0xFF;
            r.error = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
            continue;
        }
        sqlite3_extended_result_codes(raw, 1);
        sqlite3_busy_timeout(raw, busy_timeout_ms);
        if (!check_intact(raw, r)) continue;
        r.code = SQLITE_OK;
        r.error.clear();
        r.db = std::move(db);
        return r;
    }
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

namespace {

/// The database of a run whose settings cannot be kept.
host::expected<std::unique_ptr<database>> in_memory() {
    auto db = database::open_in_memory();
    if (!db) return host::unexpected("not even a database in memory can be opened");
    return db;
}

}  // namespace

host::expected<std::unique_ptr<database>> open_profile_database(
    const std::filesystem::path& file, const std::function<void(std::string_view)>& console_error) {
    namespace fs = std::filesystem;
    // SQLite's messages may quote names from inside the file, line breaks and all.
    auto say = [&](const std::string& line) { console_error(one_line(line, std::string::npos)); };
    const std::string wal = file.string() + "-wal";
    const std::string kept_wal = file.string() + "-wal.before-open";
    std::error_code ec;

    // A file the user may not read is no damage: nothing is moved, and the host does not start on
    // defaults that would later overwrite it.
    for (const auto& path : {file.string(), wal}) {
        if (auto why = unreadable(path); !why.empty()) {
            return host::unexpected("cannot open the settings database " + why);
        }
    }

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
    bool exists = fs::exists(file, ec);
    if (!exists || !file_is_bad(first.code)) {
        fs::remove(kept_wal, ec);
        auto trouble = write_trouble(file);
        auto cause = trouble.empty() ? first.error : trouble;
        if (exists) {
            auto read_only = database::open_read_only(file.string());
            if (read_only.db) {
                say("The settings database " + file.string() + " cannot be written (" + cause +
                    "): the host runs on its stored settings and playlists, and changes are not kept "
                    "after this run");
                return std::move(read_only.db);
            }
        }
        say("The settings database " + file.string() + " could not be " + (exists ? "read" : "made") + " (" + cause +
            "): settings will not be kept after this run");
        return in_memory();
    }

    auto report = [&](const std::string& tail) {
        say("The settings database " + file.string() + " is damaged (" + first.error + ")" + tail);
    };
    std::string aside = aside_name(file);
    fs::rename(file, aside, ec);
    if (ec) {
        fs::remove(kept_wal, ec);
        report(" and could not be moved aside (" + ec.message() + "): settings will not be kept after this run");
        return in_memory();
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
    if (!fresh.db) {
        report("; it was moved to " + aside + ", but a new one could not be made (" + fresh.error +
               "): settings will not be kept after this run");
        return in_memory();
    }
    // What can still be read of the damaged file goes into the new one before anything else.
    std::size_t saved = 0;
    {
        sqlite3* old = nullptr;
        if (sqlite3_open_v2(aside.c_str(), &old, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
            saved = salvage_rows(old, fresh.db->handle());
        sqlite3_close_v2(old);
        fs::remove(aside + "-shm", wal_ec);
    }
    if (saved == 0)
        report("; it was moved to " + aside + " and the host starts on default settings");
    else
        report("; it was moved to " + aside + ", and the " + std::to_string(saved) +
               " stored rows (settings and playlists) that could still be read were saved in a new one");
    return std::move(fresh.db);
}

}  // namespace pelorine::player::store
