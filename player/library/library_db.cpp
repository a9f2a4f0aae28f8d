/*
 * Keeps an SQLite index of tracks, one row a path, with an FTS5 index of their words beside it,
 * and answers paged queries from both. open_writer() checks the database and makes or remakes it;
 * put(), remove() and keep_only_under() then change rows and words together inside a savepoint. A
 * bulk change runs begin_bulk(), then put() calls, then rebuild_text_index() or finish_bulk(). The
 * mark it leaves in meta is shared state: while it stands, remove() and keep_only_under() leave
 * the words alone. The queries take their totals from count_of() and bind pages through as_int().
 */
#include "player/library/library_db.h"

#include <system_error>

#include "player/store/statement.h"

namespace pelorine::player::library {
namespace {

// Raised whenever the tables change shape: a database of another version is made anew.
constexpr int schema_version = 2;

// The writer's page cache: small while it keeps the index true, larger in a bulk change, whose
// large transactions would otherwise spill pages to the log before their commit.
constexpr const char* steady_cache_sql = "PRAGMA cache_size=-4096";
// A negative cache_size counts KiB rather than pages, so the two settings are 4 MiB and 32 MiB.
constexpr const char* bulk_cache_sql = "PRAGMA cache_size=-32768";

// How many of a search's matches are ranked (see search()).
constexpr std::size_t ranked_candidates = 4000;

// Paths are blobs, and SQLite holds a blob and a text value unequal even with the same bytes, so a
// path must be bound as a blob to be found. The FTS5 table names tracks as its content and stores
// no copy of the text: taking a row's words out needs the very values that went in. Its column
// order is repeated in text_columns, in the array of put() and in the bm25 weights of search();
// change them together.
constexpr const char* schema_sql = R"sql(
CREATE TABLE tracks(
  id INTEGER PRIMARY KEY,
  path BLOB NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  length REAL NOT NULL,
  name TEXT NOT NULL,
  artist TEXT NOT NULL,
  album_artist TEXT NOT NULL,
  group_artist TEXT NOT NULL,
  album TEXT NOT NULL,
  title TEXT NOT NULL,
  track TEXT NOT NULL,
  disc TEXT NOT NULL,
  date TEXT NOT NULL,
  genre TEXT NOT NULL,
  composer TEXT NOT NULL,
  picture INTEGER NOT NULL
);
CREATE VIRTUAL TABLE tracks_fts USING fts5(
  name, artist, album_artist, album, title, genre, composer, date,
  content='tracks', content_rowid='id', tokenize='unicode61 remove_diacritics 2');
CREATE TABLE meta(key TEXT PRIMARY KEY, value BLOB NOT NULL);
)sql";

// The text index is kept by hand rather than by triggers, with the values at hand (a trigger
// would read them back), and can be rebuilt from the rows at once. A bulk change whose words are
// not all in yet is marked by "text_index_stale" in meta, so that a host killed in the middle
// rebuilds the index (and the views' indexes) at its next start.
constexpr const char* text_columns = "name, artist, album_artist, album, title, genre, composer, date";

// The indexes of the views. A bulk change drops them and makes them again at its end, which is
// faster than keeping them row by row.
constexpr const char* view_indexes_sql = R"sql(
CREATE INDEX IF NOT EXISTS tracks_by_artist ON tracks(group_artist COLLATE NOCASE, album COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS tracks_by_album ON tracks(album COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS tracks_by_genre ON tracks(genre COLLATE NOCASE);
)sql";

// The order is the one read_track() reads by position. group_artist is left out, since it is
// derived in bind_row() and serves for grouping and sorting.
constexpr const char* track_columns =
    "path, size, mtime, length, name, artist, album_artist, album, title, track, disc, date, genre, composer, picture";

std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Makes a copy, because SQLite's memory for a column is good only until the statement's next step
// or reset.
std::string text_of(std::span<const std::uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

/// A track from a statement whose columns start with track_columns at `first`.
track_row read_track(const store::statement& s, int first = 0) {
    track_row t;
    t.path = text_of(s.column_blob(first));
    t.size = static_cast<std::uint64_t>(s.column_int(first + 1));
    t.mtime_ns = s.column_int(first + 2);
    t.length = s.column_double(first + 3);
    // The ten text columns follow the four read above, so they sit at first + 4 to first + 13, and
    // the loop leaves i at first + 14, the picture. A new text column must take the same place
    // here and in track_columns.
    std::string* fields[] = {&t.name,  &t.artist, &t.album_artist, &t.album, &t.title,
                             &t.track, &t.disc,   &t.date,         &t.genre, &t.composer};
    int i = first + 4;
    for (auto* f : fields) *f = std::string(s.column_text(i++));
    t.picture = s.column_int(i) != 0;
    return t;
}

// Clamps a page's offset or count to what SQLite can hold. A plain cast would turn the largest
// size_t into -1, and a negative LIMIT means no limit at all.
std::int64_t as_int(std::size_t n) { return static_cast<std::int64_t>(std::min<std::size_t>(n, INT64_MAX)); }

/// The range of blob paths strictly below `root`: root + "/" up to root + "0" ('0' follows '/').
std::pair<std::string, std::string> below(std::string_view root) {
    // Trailing slashes go first, so "/music/" and "/music" both give "/music/" up to "/music0".
    // "/music/a.flac" lies in that range, while "/music-old/a.flac" does not, as '-' sorts before
    // '/'. A half-open range like this can use the index on path, with no pattern characters to
    // escape.
    std::string r(root);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    // The loop above keeps the last slash of "/", and appending another would give "//", which
    // ordinary absolute paths do not start with.
    if (r == "/") return {"/", "0"};
    return {r + "/", r + "0"};
}

// Binds args as text to ?1, ?2 and so on, in their order. A statement that yields no row, also
// because it failed, counts as 0.
std::size_t count_of(sqlite3* db, const char* sql, const std::vector<std::string>& args) {
    store::statement s(db, sql);
    int i = 1;
    for (auto& a : args) s.bind(i++, std::string_view(a));
    return s.step() == SQLITE_ROW ? static_cast<std::size_t>(s.column_int(0)) : 0;
}

// NOMUTEX leaves out the connection's own lock, which is why one connection may serve only one
// thread at a time. On failure the result is null and `why`, when given, holds the reason.
sqlite3* open_file(const std::filesystem::path& file, int flags, std::string* why = nullptr) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        if (why) *why = db ? sqlite3_errmsg(db) : "out of memory";
        // SQLite usually hands out a handle even when opening fails, and it must be closed after
        // its message is read. Closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // Waits up to 2,000 ms for another connection's lock before a call gives up with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 2000);
    return db;
}

// A fresh database file reads as 0, which open_writer() takes as the sign that the schema is still
// to be made; -1 means that the version could not be read.
int user_version(sqlite3* db) {
    store::statement s(db, "PRAGMA user_version");
    return s.step() == SQLITE_ROW ? static_cast<int>(s.column_int(0)) : -1;
}

bool quick_check_ok(sqlite3* db) {
    store::statement s(db, "PRAGMA quick_check");
    return s.step() == SQLITE_ROW && s.column_text(0) == "ok";
}

bool make_schema(sqlite3* db) {
    return store::exec(db, "BEGIN") && store::exec(db, schema_sql) && store::exec(db, view_indexes_sql) &&
           store::exec(db, ("PRAGMA user_version=" + std::to_string(schema_version)).c_str()) &&
           store::exec(db, "COMMIT");
}

void remove_database(const std::filesystem::path& file) {
    std::error_code ec;
    // The log and its companions go as well as the database: they belong to the old file and must
    // not be found beside a new one of the same name. Errors are ignored, such as for a file that
    // is not there.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) std::filesystem::remove(file.string() + suffix, ec);
    std::filesystem::remove(file, ec);
}

}  // namespace

std::unique_ptr<library_db> library_db::open_writer(const std::filesystem::path& file, std::string& note) {
    note.clear();
    std::string why;
    // Two attempts: the first takes the file as it is, the second starts from nothing. A file of
    // version 1 opens and passes its check, but 1 is not schema_version (2), so it is closed and
    // removed; the second attempt then finds version 0 in a new file and makes the schema. The
    // note set after the first attempt stays when the second succeeds, so the caller learns of the
    // remake.
    for (int attempt = 0; attempt < 2; ++attempt) {
        sqlite3* db = open_file(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &why);
        bool usable = db && store::exec(db, "PRAGMA journal_mode=WAL") && quick_check_ok(db);
        int version = usable ? user_version(db) : -1;
        if (usable && version == 0)
            usable = make_schema(db);
        else if (usable && version != schema_version)
            usable = false;
        if (usable) {
            store::exec(db, "PRAGMA synchronous=NORMAL");
            store::exec(db, steady_cache_sql);
            return std::unique_ptr<library_db>(new library_db(db));
        }
        // Must be read before the close, which frees the handle. Without a handle, open_file() has
        // filled `why` already.
        if (db) why = sqlite3_errmsg(db);
        sqlite3_close(db);
        if (attempt == 0) {
            note = version > 0 && version != schema_version ? "made anew for this version" : "damaged, made anew";
            remove_database(file);
        }
    }
    note = "cannot be made (" + why + ")";
    return nullptr;
}

// Neither the check nor the schema version is looked at here; that is left to the writer, which
// must have opened the file first.
std::unique_ptr<library_db> library_db::open_reader(const std::filesystem::path& file) {
    sqlite3* db = open_file(file, SQLITE_OPEN_READONLY);
    if (!db) return nullptr;
    return std::unique_ptr<library_db>(new library_db(db));
}

/// Statements that a scan runs once a file: prepared once, not once a call.
struct library_db::writer_statements {
    // insert and upsert share their sixteen parameters, bound by bind_row(). index_text takes a
    // row id and eight texts, while unindex_text takes a path and reads the old words from the row
    // itself.
    store::statement insert, upsert, index_text, unindex_text;
};

library_db::library_db(sqlite3* db) : db_(db) {}

library_db::~library_db() {
    // Finalized before the connection, which would otherwise stay open.
    prepared_.reset();
    sqlite3_close(db_);
}

library_db::writer_statements* library_db::prepared() {
    if (prepared_) return prepared_.get();
    constexpr const char* insert_sql =
        "INSERT INTO tracks(path, size, mtime, length, name, artist, album_artist, group_artist, "
        "album, title, track, disc, date, genre, composer, picture) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
    // Built aside and moved into prepared_ when all four are valid, so a failed preparation leaves
    // nothing half made and the next call tries again.
    auto p = std::make_unique<writer_statements>();
    p->insert = store::statement(db_, insert_sql);
    // An existing path keeps its row id (UPSERT rather than REPLACE).
    p->upsert = store::statement(db_, std::string(insert_sql) +
                                          " ON CONFLICT(path) DO UPDATE SET size=excluded.size, mtime=excluded.mtime, "
                                          "length=excluded.length, name=excluded.name, artist=excluded.artist, "
                                          "album_artist=excluded.album_artist, group_artist=excluded.group_artist, "
                                          "album=excluded.album, title=excluded.title, track=excluded.track, "
                                          "disc=excluded.disc, date=excluded.date, genre=excluded.genre, "
                                          "composer=excluded.composer, picture=excluded.picture RETURNING id");
    p->index_text = store::statement(db_, std::string("INSERT INTO tracks_fts(rowid, ") + text_columns +
                                              ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    // FTS5's 'delete' command takes the row id and the old text of the columns, selected here from
    // tracks. It must therefore run before the row is updated or deleted.
    p->unindex_text =
        store::statement(db_, std::string("INSERT INTO tracks_fts(tracks_fts, rowid, ") + text_columns +
                                  ") SELECT 'delete', id, " + text_columns + " FROM tracks WHERE path = ?1");
    if (!p->insert.valid() || !p->upsert.valid() || !p->index_text.valid() || !p->unindex_text.valid()) return nullptr;
    prepared_ = std::move(p);
    return prepared_.get();
}

// Returns false so that callers can write "return fail()" or "commit() || fail()". The message is
// read while their savepoint is still alive, because a rollback in its destructor would replace
// it.
bool library_db::fail() {
    error_ = sqlite3_errmsg(db_);
    return false;
}

std::vector<std::pair<std::string, file_stamp>> library_db::stamps_under(std::string_view root) {
    std::vector<std::pair<std::string, file_stamp>> out;
    auto [low, high] = below(root);
    {
        // The count serves to reserve the memory once for a large library; the result does not
        // depend on it.
        store::statement count(db_, "SELECT count(*) FROM tracks WHERE path >= ?1 AND path < ?2");
        count.bind_blob(1, bytes(low)).bind_blob(2, bytes(high));
        if (count.step() == SQLITE_ROW) out.reserve(static_cast<std::size_t>(count.column_int(0)));
    }
    store::statement s(db_, "SELECT path, size, mtime FROM tracks WHERE path >= ?1 AND path < ?2 ORDER BY path");
    s.bind_blob(1, bytes(low)).bind_blob(2, bytes(high));
    while (s.step() == SQLITE_ROW)
        out.emplace_back(text_of(s.column_blob(0)),
                         file_stamp{static_cast<std::uint64_t>(s.column_int(1)), s.column_int(2)});
    return out;
}

namespace {

// The row's strings outlive the step that reads them: SQLite need not copy them.
void bind_text(sqlite3_stmt* s, int index, const std::string& v) {
    sqlite3_bind_text64(s, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
}

// Binds by position to the sixteen parameters of insert and upsert. The strings are not copied,
// and a reset does not clear bindings, so the whole row must be bound again before a later step.
void bind_row(sqlite3_stmt* s, const track_row& t) {
    sqlite3_bind_blob64(s, 1, t.path.data(), t.path.size(), SQLITE_STATIC);
    // The size is stored as a signed 64-bit integer, and reading it casts it back, which restores
    // the same value.
    sqlite3_bind_int64(s, 2, static_cast<std::int64_t>(t.size));
    sqlite3_bind_int64(s, 3, t.mtime_ns);
    sqlite3_bind_double(s, 4, t.length);
    bind_text(s, 5, t.name);
    bind_text(s, 6, t.artist);
    bind_text(s, 7, t.album_artist);
    // This is group_artist, by which the artist and album views group. A track by "Ann" with album
    // artist "Various" goes under "Various"; with no album artist it goes under "Ann".
    bind_text(s, 8, t.album_artist.empty() ? t.artist : t.album_artist);
    const std::string* rest[] = {&t.album, &t.title, &t.track, &t.disc, &t.date, &t.genre, &t.composer};
    int i = 9;
    for (auto* v : rest) bind_text(s, i++, *v);
    sqlite3_bind_int64(s, 16, t.picture ? 1 : 0);
}

}  // namespace

// Stores the batch in one savepoint: a failure at any row returns before commit(), so no part of
// the batch is committed. With index_text false the words stay out, which needs a
// rebuild_text_index() later.
bool library_db::put(std::span<const track_row> rows, bool index_text) {
    if (rows.empty()) return true;
    store::savepoint save(db_);
    auto* p = prepared();
    if (!save.ok() || !p) return fail();
    for (auto& t : rows) {
        // Most rows are new (a first scan): a plain insert, and only a path that is there already
        // takes the update, with its old words out of the text index first.
        auto* insert = p->insert.get();
        bind_row(insert, t);
        int rc = sqlite3_step(insert);
        // Read straight after the insert, before the text index gets its own insert on the same
        // connection. It means something only if the insert succeeded; the update path below
        // replaces it.
        std::int64_t id = sqlite3_last_insert_rowid(db_);
        p->insert.reset();
        // The low byte is the primary code, so the test also holds with extended codes:
        // SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
        if ((rc & 0xff) == SQLITE_CONSTRAINT) {
            if (index_text && !unindex_text(*p, t.path)) return false;
            auto* upsert = p->upsert.get();
            bind_row(upsert, t);
            rc = sqlite3_step(upsert);
            id = rc == SQLITE_ROW ? sqlite3_column_int64(upsert, 0) : 0;
            // RETURNING makes the first step yield the row with the id; a second step has to run
            // the statement to its end, SQLITE_DONE.
            if (rc == SQLITE_ROW) rc = sqlite3_step(upsert);
            if (rc != SQLITE_DONE) {
                fail();
                p->upsert.reset();
                return false;
            }
            p->upsert.reset();
        } else if (rc != SQLITE_DONE) {
            return fail();
        }
        if (!index_text) continue;
        auto* text = p->index_text.get();
        // The row id ties the words to the track: search() joins on it, so it has to be the id of
        // the row just stored.
        sqlite3_bind_int64(text, 1, id);
        const std::string* columns[] = {&t.name,  &t.artist, &t.album_artist, &t.album,
                                        &t.title, &t.genre,  &t.composer,     &t.date};
        int i = 2;
        for (auto* v : columns) bind_text(text, i++, *v);
        rc = sqlite3_step(text);
        if (rc != SQLITE_DONE) {
            fail();
            p->index_text.reset();
            return false;
        }
        p->index_text.reset();
    }
    return save.commit() || fail();
}

bool library_db::unindex_text(writer_statements& p, std::string_view path) {
    p.unindex_text.bind_blob(1, bytes(path));
    const bool ok = p.unindex_text.step() == SQLITE_DONE;
    if (!ok) error_ = sqlite3_errmsg(db_);
    p.unindex_text.reset();
    return ok;
}

bool library_db::remove(std::span<const std::string> paths) {
    if (paths.empty()) return true;
    store::savepoint save(db_);
    store::statement s(db_, "DELETE FROM tracks WHERE path = ?1");
    auto* prepared_statements = prepared();
    if (!save.ok() || !s.valid() || !prepared_statements) return fail();
    // In a bulk change rows may have gone in without words, and an FTS5 'delete' for words that
    // were not added can corrupt the index. The mark is read once, as nothing in the loop changes
    // it.
    const bool index_text = !text_index_stale();
    for (auto& p : paths) {
        // The words go first, since unindex_text() reads them from the row that the DELETE takes
        // away. A path that is not in the table selects nothing and passes as success.
        if (index_text && !unindex_text(*prepared_statements, p)) return false;
        s.bind_blob(1, bytes(p));
        if (s.step() != SQLITE_DONE) return fail();
        s.reset();
    }
    return save.commit() || fail();
}

void library_db::release_memory() { sqlite3_db_release_memory(db_); }

bool library_db::text_index_stale() {
    store::statement s(db_, "SELECT 1 FROM meta WHERE key = 'text_index_stale'");
    return s.step() == SQLITE_ROW;
}

// The mark is written first, so that a stop after any later step leaves it in place for the next
// start to see. The checkpoint and cache settings belong to the connection and stay until
// rebuild_text_index() or finish_bulk() sets them back.
bool library_db::begin_bulk() {
    // No checkpoints while the log grows: they would copy and sync the same pages again and again.
    // The log's own checksums still make every transaction whole or absent.
    return (store::exec(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES ('text_index_stale', '1')") &&
            store::exec(db_,
                        "DROP INDEX IF EXISTS tracks_by_artist; DROP INDEX IF EXISTS tracks_by_album; "
                        "DROP INDEX IF EXISTS tracks_by_genre") &&
            store::exec(db_, "PRAGMA wal_autocheckpoint=0") && store::exec(db_, bulk_cache_sql)) ||
           fail();
}

namespace {

constexpr const char* end_of_bulk_sql = "DELETE FROM meta WHERE key = 'text_index_stale'";

}  // namespace

// Throws the words away and reads them anew from tracks, whatever state they were in. The mark
// goes in the same savepoint as the rebuild, so it disappears only together with a finished index.
bool library_db::rebuild_text_index() {
    store::savepoint save(db_);
    if (!save.ok() || !store::exec(db_, view_indexes_sql) ||
        !store::exec(db_, "INSERT INTO tracks_fts(tracks_fts) VALUES ('rebuild')") ||
        !store::exec(db_, end_of_bulk_sql))
        return fail();
    const bool ok = save.commit() || fail();
    // 1,000 pages is SQLite's default. It is set after the commit, so the large transaction itself
    // does not set off a checkpoint.
    store::exec(db_, "PRAGMA wal_autocheckpoint=1000");
    store::exec(db_, steady_cache_sql);
    return ok;
}

// Does not look at the words: it is right only when the rows of the bulk change were put with
// index_text true. Otherwise search() would miss them, and rebuild_text_index() is the one to
// call.
bool library_db::finish_bulk() {
    store::savepoint save(db_);
    if (!save.ok() || !store::exec(db_, view_indexes_sql) || !store::exec(db_, end_of_bulk_sql)) return fail();
    const bool ok = save.commit() || fail();
    store::exec(db_, "PRAGMA wal_autocheckpoint=1000");
    store::exec(db_, steady_cache_sql);
    return ok;
}

// TRUNCATE also cuts the log file to zero bytes. It has to wait for readers that still use the
// log, within the busy timeout, and its result is not reported.
void library_db::checkpoint() { store::exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)"); }

bool library_db::keep_only_under(std::span<const std::string> roots) {
    // The roots of the last call are kept: with the same roots there is nothing to look for.
    std::string key;
    // The zero byte ends each root, so that the lists {"/a", "/b"} and {"/a/b"} give different
    // keys. The same roots in another order give a new key too, which merely costs another search.
    for (auto& r : roots) key += r + '\0';
    {
        store::statement same(db_, "SELECT 1 FROM meta WHERE key = 'roots' AND value = ?1");
        same.bind_blob(1, bytes(key));
        // Rows put outside these roots since the last call are not noticed here; they are looked
        // for once the list of roots changes.
        if (same.step() == SQLITE_ROW) return true;
    }
    store::savepoint save(db_);
    // A temporary table lives as long as the connection, so a later call finds it with the old
    // ranges and has to empty it.
    if (!save.ok() || !store::exec(db_, "CREATE TEMP TABLE IF NOT EXISTS kept(low BLOB, high BLOB)") ||
        !store::exec(db_, "DELETE FROM temp.kept"))
        return fail();
    store::statement add(db_, "INSERT INTO temp.kept VALUES (?1, ?2)");
    for (auto& r : roots) {
        auto [low, high] = below(r);
        add.bind_blob(1, bytes(low)).bind_blob(2, bytes(high));
        if (add.step() != SQLITE_DONE) return fail();
        add.reset();
    }
    // Keeps a row that falls in at least one range. With no roots the table is empty, the
    // condition holds for every row, and the library is emptied.
    const std::string outside =
        "NOT EXISTS (SELECT 1 FROM temp.kept k WHERE tracks.path >= k.low AND tracks.path < k.high)";
    if (!text_index_stale() &&
        !store::exec(db_, (std::string("INSERT INTO tracks_fts(tracks_fts, rowid, ") + text_columns +
                           ") SELECT 'delete', id, " + text_columns + " FROM tracks WHERE " + outside)
                              .c_str()))
        return fail();
    if (!store::exec(db_, ("DELETE FROM tracks WHERE " + outside).c_str())) return fail();
    // Stored in the same savepoint as the removal, so a removal that failed is not taken for done
    // at the next call.
    store::statement keep(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES ('roots', ?1)");
    keep.bind_blob(1, bytes(key));
    if (keep.step() != SQLITE_DONE) return fail();
    return save.commit() || fail();
}

std::size_t library_db::track_count() { return count_of(db_, "SELECT count(*) FROM tracks", {}); }

page<artist_row> library_db::artists(std::size_t offset, std::size_t count) {
    page<artist_row> out;
    // Counts by the same folding as the GROUP BY below, so total agrees with the rows. NOCASE
    // folds ASCII letters alone: "ABBA" and "Abba" are one artist, shown as "ABBA", which min()
    // picks as the lower in byte order. Tracks without any artist form a group with an empty name.
    out.total = count_of(db_, "SELECT count(DISTINCT group_artist COLLATE NOCASE) FROM tracks", {});
    store::statement s(db_,
                       "SELECT min(group_artist), count(DISTINCT album COLLATE NOCASE), count(*) FROM tracks "
                       "GROUP BY group_artist COLLATE NOCASE ORDER BY group_artist COLLATE NOCASE LIMIT ?1 OFFSET ?2");
    s.bind(1, as_int(count)).bind(2, as_int(offset));
    while (s.step() == SQLITE_ROW)
        out.rows.push_back({std::string(s.column_text(0)), static_cast<std::size_t>(s.column_int(1)),
                            static_cast<std::size_t>(s.column_int(2))});
    return out;
}

page<album_row> library_db::albums(std::optional<std::string_view> artist, std::size_t offset, std::size_t count) {
    page<album_row> out;
    // No artist: every album; an empty one: the albums of tracks without an artist.
    const bool all = !artist;
    const char* where = all ? "" : "WHERE group_artist = ?3 COLLATE NOCASE ";
    // The total counts groups, not tracks. With an artist given, its name is ?1 here but ?3 in the
    // page's query, where ?1 and ?2 are the limit and the offset.
    out.total = count_of(db_,
                         all ? "SELECT count(*) FROM (SELECT 1 FROM tracks GROUP BY album COLLATE NOCASE, "
                               "group_artist COLLATE NOCASE)"
                             : "SELECT count(*) FROM (SELECT 1 FROM tracks WHERE group_artist = ?1 COLLATE NOCASE "
                               "GROUP BY album COLLATE NOCASE)",
                         all ? std::vector<std::string>{} : std::vector<std::string>{std::string(*artist)});
    // An album is a pair of album and group_artist, so two artists' "Greatest Hits" stay apart.
    // The inner SELECT finds the first track's path. CAST reads the leading digits, so "3/12"
    // sorts as 3 and "10" comes after "9"; an empty number counts as 0.
    std::string sql = std::string(
                          "SELECT min(album), min(group_artist), max(date), count(*), sum(length), "
                          "(SELECT path FROM tracks t2 WHERE t2.album = tracks.album COLLATE NOCASE AND "
                          "t2.group_artist = tracks.group_artist COLLATE NOCASE "
                          "ORDER BY CAST(t2.disc AS INTEGER), CAST(t2.track AS INTEGER), t2.path LIMIT 1) "
                          "FROM tracks ") +
                      where +
                      "GROUP BY album COLLATE NOCASE, group_artist COLLATE NOCASE "
                      "ORDER BY group_artist COLLATE NOCASE, max(date), album COLLATE NOCASE LIMIT ?1 OFFSET ?2";
    store::statement s(db_, sql);
    s.bind(1, as_int(count)).bind(2, as_int(offset));
    if (!all) s.bind(3, *artist);
    while (s.step() == SQLITE_ROW) {
        album_row a;
        a.name = std::string(s.column_text(0));
        a.artist = std::string(s.column_text(1));
        a.date = std::string(s.column_text(2));
        a.tracks = static_cast<std::size_t>(s.column_int(3));
        a.length = s.column_double(4);
        a.first_path = text_of(s.column_blob(5));
        out.rows.push_back(std::move(a));
    }
    return out;
}

page<track_row> library_db::tracks(std::optional<std::string_view> album, std::optional<std::string_view> artist,
                                   std::optional<std::string_view> genre, std::size_t offset, std::size_t count) {
    page<track_row> out;
    std::string where = "WHERE 1";
    std::vector<std::string> args;
    // Adds a condition and its value together, so that the numbers of the parameters match their
    // places in args. With album and genre given, they become ?1 and ?2, and the limit and offset
    // ?3 and ?4. An absent value adds nothing, while a present but empty one selects tracks whose
    // field is empty.
    auto add = [&](const char* column, std::optional<std::string_view> v) {
        if (!v) return;
        args.emplace_back(*v);
        where += std::string(" AND ") + column + " = ?" + std::to_string(args.size()) + " COLLATE NOCASE";
    };
    add("album", album);
    add("group_artist", artist);
    add("genre", genre);
    out.total = count_of(db_, ("SELECT count(*) FROM tracks " + where).c_str(), args);
    const auto limit = std::to_string(args.size() + 1), skip = std::to_string(args.size() + 2);
    store::statement s(db_, std::string("SELECT ") + track_columns + " FROM tracks " + where +
                                " ORDER BY group_artist COLLATE NOCASE, date, album COLLATE NOCASE, "
                                "CAST(disc AS INTEGER), CAST(track AS INTEGER), path LIMIT ?" +
                                limit + " OFFSET ?" + skip);
    int i = 1;
    for (auto& a : args) s.bind(i++, std::string_view(a));
    // After the loop i is args.size() + 1, the number that `limit` put into the text.
    s.bind(i, as_int(count));
    s.bind(i + 1, as_int(offset));
    while (s.step() == SQLITE_ROW) out.rows.push_back(read_track(s));
    return out;
}

page<genre_row> library_db::genres(std::size_t offset, std::size_t count) {
    page<genre_row> out;
    // Tracks without a genre are left out of the count and the rows alike, unlike those without an
    // artist in artists().
    out.total = count_of(db_, "SELECT count(DISTINCT genre COLLATE NOCASE) FROM tracks WHERE genre <> ''", {});
    store::statement s(db_,
                       "SELECT min(genre), count(*) FROM tracks WHERE genre <> '' GROUP BY genre COLLATE NOCASE "
                       "ORDER BY genre COLLATE NOCASE LIMIT ?1 OFFSET ?2");
    s.bind(1, as_int(count)).bind(2, as_int(offset));
    while (s.step() == SQLITE_ROW)
        out.rows.push_back({std::string(s.column_text(0)), static_cast<std::size_t>(s.column_int(1))});
    return out;
}

// Turns the text dark side into "dark" "side"*, which FTS5 reads as both words, the last one as a
// prefix. Splitting byte by byte keeps UTF-8 characters whole, as the bytes of a multi-byte
// character are never ASCII.
std::string library_db::match_expression(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
    };
    for (char c : text) {
        // The tokenizer splits words at spaces and punctuation alike; a quote would end the
        // quoted string, so it separates words here too.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"')
            flush();
        else
            word += c;
    }
    flush();
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out += ' ';
        out += '"' + words[i] + '"';
        if (i + 1 == words.size()) out += '*';
    }
    return out;
}

// The bm25 weights follow the column order of tracks_fts: 0.5 for name, 4 for artist, 2 for
// album_artist, 3 for album, 5 for title, 1 for the rest. A better match has a lower score, hence
// the ascending order. The page is cut before the join, so full rows are read just for the tracks
// shown, and the outer ORDER BY is needed because a join promises no order.
page<track_row> library_db::search(std::string_view text, std::size_t offset, std::size_t count) {
    page<track_row> out;
    const auto match = match_expression(text);
    // Text of nothing but spaces and quotes has no words: the answer is an empty page, with no
    // query run.
    if (match.empty()) return out;
    out.total = count_of(db_, "SELECT count(*) FROM tracks_fts WHERE tracks_fts MATCH ?1", {match});
    // Title and artist matches weigh most, the file name least. Ranking costs a score for every
    // candidate, so a search that matches very many tracks ranks the first ranked_candidates it
    // finds (in the order of the disk), which keeps every answer within a few milliseconds; more
    // words narrow it down.
    store::statement s(db_, std::string("SELECT ") + track_columns +
                                " FROM tracks JOIN (SELECT hit, score FROM (SELECT rowid AS hit, "
                                "bm25(tracks_fts, 0.5, 4, 2, 3, 5, 1, 1, 1) AS score FROM tracks_fts "
                                "WHERE tracks_fts MATCH ?1 LIMIT " +
                                std::to_string(ranked_candidates) +
                                ") ORDER BY score LIMIT ?2 OFFSET ?3) ON tracks.id = hit ORDER BY score");
    // The offset counts within the ranked candidates: from ranked_candidates on, a page is empty
    // even where total is larger.
    s.bind(1, std::string_view(match)).bind(2, as_int(count)).bind(3, as_int(offset));
    while (s.step() == SQLITE_ROW) out.rows.push_back(read_track(s));
    return out;
}

}  // namespace pelorine::player::library
