/*
 * Checks that settings and playlist rows survive on disk, and how the profile's folder and
 * database are found, made and recovered. Setting objects turn values into bytes, the config store
 * keeps those under a GUID, and set_data or restore_settings brings them back. The helpers turn a
 * failed store call into a test failure and then return the value or an empty one. A config store
 * works on the handle of an open database, so the database has to outlive it. Plain SQLite is used
 * beside the store to build damaged files and to look at the stored form.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/cfg_var.h"
#include "player/components/settings.h"
#include "player/store/config_store.h"
#include "player/store/database.h"
#include "player/store/profile.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace pelorine::player;
using test_support::temp_dir;
using test_support::write_file;
namespace fs = std::filesystem;

// Reads in binary so the bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

/// The settings table of an open database; fails the test when it cannot be used.
std::unique_ptr<store::config_store> open_config(sqlite3* db) {
    // The store borrows the handle; the caller keeps the database open for as long as it uses the
    // result.
    auto config = store::config_store::open(db);
    EXPECT_TRUE(config) << config.error();
    // EXPECT_TRUE does not end the function, so the error case still has to return something:
    // null, which callers can assert on.
    return config ? std::move(*config) : nullptr;
}

/// The profile's database as the host opens it; fails the test when there is none.
std::unique_ptr<store::database> open_profile(const std::filesystem::path& file,
                                              const std::function<void(std::string_view)>& console_error) {
    // A corrupt file or an unusable path still gives a database, as the tests below show; the
    // trouble is then told through console_error and not through the result.
    auto db = store::open_profile_database(file, console_error);
    EXPECT_TRUE(db) << db.error();
    return db ? std::move(*db) : nullptr;
}

/// What the store holds under a GUID; fails the test when it cannot be read.
std::optional<std::vector<std::uint8_t>> stored(store::config_store& config, const host::guid& id) {
    // There are two layers here: the outer result says whether the read worked, the inner optional
    // whether a row exists. Both failures come back as nullopt, but only a failed read also fails
    // the test.
    auto data = config.read(id);
    EXPECT_TRUE(data) << data.error();
    return data ? *data : std::nullopt;
}

::testing::AssertionResult written(store::config_store& config, const host::guid& id,
                                   std::span<const std::uint8_t> data) {
    // Returning an AssertionResult lets callers wrap this in ASSERT_TRUE and still get the store's
    // own error text.
    auto done = config.write(id, data);
    if (done) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << done.error();
}

// The order of the members matters: they are destroyed in reverse, so the store goes before the
// database whose handle it uses.
struct opened_store {
    std::unique_ptr<store::database> db;
    std::unique_ptr<store::config_store> config;
};

opened_store open_store(const std::string& file) {
    opened_store s;
    auto r = store::database::open(file);
    EXPECT_TRUE(r.db) << r.error;
    // Both members stay null when the database could not be opened.
    if (!r.db) return s;
    s.config = open_config(r.db->handle());
    // Moving the unique_ptr does not move the database object itself, so the handle given to the
    // store above stays valid.
    s.db = std::move(r.db);
    return s;
}

/// One column of one row, as text, straight from SQLite.
std::string query_text(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    std::string out;
    // No row and a NULL column both come out as an empty string, so this helper cannot tell them
    // apart.
    if (sqlite3_step(st) == SQLITE_ROW) {
        auto t = sqlite3_column_text(st, 0);
        // SQLite returns a null pointer for NULL, which std::string must not be built from. The
        // text is copied here because the pointer is no longer valid after sqlite3_finalize.
        out = t ? reinterpret_cast<const char*>(t) : "";
    }
    sqlite3_finalize(st);
    return out;
}

// Gives a distinct key for each n by adding it to the first field: guid_n(5) begins with 6B1F0005.
// The largest n used here, 999, gives 6B1F03E7, which stays clear of the setting objects' own
// GUIDs from 6B1F1000 up.
host::guid guid_n(int n) {
    auto g = host::guid::make("{6B1F0000-2C3D-4E5F-8A9B-0C1D2E3F4A5B}");
    g.data1 += static_cast<std::uint32_t>(n);
    return g;
}

// Setting objects link themselves into their module's list for good, so they live at namespace
// scope as a component's do; each test gives them the values it needs.
host::cfg_int g_int_written(host::guid::make("{6B1F1000-2C3D-4E5F-8A9B-0C1D2E3F4A5B}"), "", 0);
// The default 12345 is not among the tested values, so a restore that changes nothing is noticed.
// Writing and restoring use separate objects, so a value can only pass from one to the other
// through the store.
host::cfg_int g_int_restored(host::guid::make("{6B1F1001-2C3D-4E5F-8A9B-0C1D2E3F4A5B}"), "", 12345);
host::cfg_string g_text_written(host::guid::make("{6B1F1002-2C3D-4E5F-8A9B-0C1D2E3F4A5B}"), "", "");
host::cfg_string g_text_restored(host::guid::make("{6B1F1003-2C3D-4E5F-8A9B-0C1D2E3F4A5B}"), "", "the default");

TEST(config_store, integer_settings_round_trip_as_four_little_endian_bytes) {
    temp_dir dir;
    const std::int32_t values[] = {0, 1, -1, INT32_MIN, INT32_MAX, 0x01020304};
    {
        // The inner scope closes the database, so the reads below come from a newly opened file
        // and not from the first connection.
        auto s = open_store(dir / "pelorine.db");
        for (std::size_t i = 0; i < std::size(values); ++i) {
            g_int_written.set(values[i]);
            ASSERT_TRUE(written(*s.config, guid_n(static_cast<int>(i)), g_int_written.get_data()));
        }
    }
    auto s = open_store(dir / "pelorine.db");
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // Put back before each read, so that the value of the previous round cannot pass for the
        // restored one.
        g_int_restored.set(12345);
        auto data = stored(*s.config, guid_n(static_cast<int>(i)));
        ASSERT_TRUE(data) << values[i];
        ASSERT_TRUE(g_int_restored.set_data(*data));
        EXPECT_EQ(g_int_restored.get(), values[i]);
    }
    // The stored form itself, as another program reading the file would see it.
    EXPECT_EQ(query_text(s.db->handle(), "SELECT hex(data) FROM config WHERE guid = '" + guid_n(5).to_string() + "'"),
              "04030201");
    // Index 2 is -1, which has all 32 bits set in two's complement. The check above uses index 5,
    // 0x01020304, whose lowest byte 04 comes first.
    EXPECT_EQ(query_text(s.db->handle(), "SELECT hex(data) FROM config WHERE guid = '" + guid_n(2).to_string() + "'"),
              "FFFFFFFF");
}

TEST(config_store, text_settings_round_trip_as_their_bytes_including_the_empty_text) {
    temp_dir dir;
    // The accented text holds UTF-8 sequences of two, three and four bytes. The value with a NUL
    // in it needs its length of 10 spelled out, since building it from the literal alone would
    // stop after "nul". The last one, 200000 bytes, is larger than any SQLite page, so its blob
    // spans several.
    const std::string values[] = {"",
                                  "COM4",
                                  "H:\\mp3",
                                  "$if2(%artist% - %title%, %_filename_ext%)",
                                  "caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb5",
                                  std::string("nul\0inside", 10),
                                  std::string(200000, 'x')};
    {
        auto s = open_store(dir / "pelorine.db");
        for (std::size_t i = 0; i < std::size(values); ++i) {
            g_text_written.set(values[i]);
            ASSERT_TRUE(written(*s.config, guid_n(100 + static_cast<int>(i)), g_text_written.get_data()));
        }
    }
    auto s = open_store(dir / "pelorine.db");
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // The same precaution as for integers: the text must come from the stored bytes, not from
        // the round before.
        g_text_restored.set("the default");
        auto data = stored(*s.config, guid_n(100 + static_cast<int>(i)));
        ASSERT_TRUE(data) << "value " << i;
        ASSERT_TRUE(g_text_restored.set_data(*data));
        EXPECT_EQ(g_text_restored.get(), values[i]) << "value " << i;
    }
    // An empty text is an empty blob, not a missing value.
    EXPECT_EQ(
        query_text(s.db->handle(), "SELECT typeof(data) FROM config WHERE guid = '" + guid_n(100).to_string() + "'"),
        "blob");
    // The key column holds the GUID as text in the form to_string gives, so a plain SQL comparison
    // finds it.
    EXPECT_EQ(query_text(s.db->handle(), "SELECT guid FROM config WHERE guid = '" + guid_n(101).to_string() + "'"),
              guid_n(101).to_string());
    // A GUID without a row reads as nullopt and is not an error.
    EXPECT_FALSE(stored(*s.config, guid_n(999))) << "nothing stored under this GUID";
}

TEST(config_store, a_later_write_replaces_the_earlier_one) {
    temp_dir dir;
    auto s = open_store(dir / "pelorine.db");
    // The second value is shorter than the first, so leftover bytes of the old one would show up
    // in the comparison.
    const std::uint8_t first[] = {1, 2, 3}, second[] = {9};
    ASSERT_TRUE(written(*s.config, guid_n(1), first));
    ASSERT_TRUE(written(*s.config, guid_n(1), second));
    EXPECT_EQ(stored(*s.config, guid_n(1)), (std::vector<std::uint8_t>{9}));
    // The second write took the place of the row instead of adding another.
    EXPECT_EQ(query_text(s.db->handle(), "SELECT count(*) FROM config"), "1");
}

TEST(config_store, the_database_runs_in_wal_mode_with_full_sync) {
    temp_dir dir;
    auto s = open_store(dir / "pelorine.db");
    EXPECT_EQ(query_text(s.db->handle(), "PRAGMA journal_mode"), "wal");
    // SQLite reports FULL as 2. This setting belongs to the connection and not to the file, so it
    // has to be asked through the store's own handle.
    EXPECT_EQ(query_text(s.db->handle(), "PRAGMA synchronous"), "2");
}

// These four play one part each in the next test: a good integer, an integer with bad data, a good
// text and a setting without a stored row. Each default differs from what is stored, so the source
// of a value can be told.
host::cfg_int g_number(host::guid::make("{6B1F2001-2C3D-4E5F-8A9B-0C1D2E3F4A5B}"), "number", 7);
host::cfg_int g_broken(host::guid::make("{6B1F2002-2C3D-4E5F-8A9B-0C1D2E3F4A5B}"), "broken", 8);
host::cfg_string g_text(host::guid::make("{6B1F2003-2C3D-4E5F-8A9B-0C1D2E3F4A5B}"), "text", "default");
host::cfg_string g_missing(host::guid::make("{6B1F2004-2C3D-4E5F-8A9B-0C1D2E3F4A5B}"), "missing", "kept");

TEST(restore_settings, stored_values_replace_defaults_and_bad_ones_are_reported) {
    temp_dir dir;
    auto s = open_store(dir / "pelorine.db");
    // An integer takes exactly four bytes, so three are refused. The text is stored without a
    // terminating NUL.
    const std::uint8_t five[] = {5, 0, 0, 0}, three_bytes[] = {1, 2, 3}, hello[] = {'h', 'i'};
    ASSERT_TRUE(written(*s.config, g_number.get_guid(), five));
    ASSERT_TRUE(written(*s.config, g_broken.get_guid(), three_bytes));
    ASSERT_TRUE(written(*s.config, g_text.get_guid(), hello));

    console out(-1);
    // Nothing was written for g_missing.
    restore_settings({&g_number, &g_broken, &g_text, &g_missing}, *s.config, out);
    EXPECT_EQ(g_number.get(), 5);
    // Bad data leaves the setting at its default of 8; it is not cleared or partly filled.
    EXPECT_EQ(g_broken.get(), 8);
    EXPECT_EQ(g_text.get(), "hi");
    EXPECT_EQ(g_missing.get(), "kept");
    auto lines = out.lines_after(0);
    // Only the setting with bad data is reported. A missing row is normal and stays silent.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].error);
    EXPECT_NE(lines[0].text.find("broken"), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find("wrong size"), std::string::npos) << lines[0].text;
}

/// A real database whose second page is overwritten with junk.
std::string damaged_database(const temp_dir& dir) {
    std::string path = dir / "source.db";
    {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        // The 2000 filler rows, each with 80 random hex digits, make the file many pages long, so
        // there is plenty left to read beyond the damage.
        sqlite3_exec(db,
                     "CREATE TABLE config(guid TEXT PRIMARY KEY, data BLOB);"
                     "CREATE TABLE filler(x TEXT);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                     "INSERT INTO filler SELECT printf('row %d %s', i, hex(randomblob(40))) FROM n;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // Read after sqlite3_close, when everything is in the file.
    std::string bytes = read_file(path);
    // Overwrites bytes 4096 to 12287, which are the second and third page at SQLite's usual page
    // size of 4096. The first page, with the file header and the schema, stays whole, so the file
    // still passes for a database until the damaged pages are read.
    for (std::size_t i = 4096; i < 3 * 4096 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
    // Returns the contents, not the path; the caller writes them under the name it needs.
    return bytes;
}

std::vector<std::string> files_starting(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().string());
    // Directory order is unspecified. Once sorted, a file comes directly before its own "-wal", as
    // the shorter name goes first.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(profile_database, a_corrupt_file_is_moved_aside_with_an_error_line_and_a_fresh_one_used) {
    temp_dir scratch;
    // The second case has the right 16-byte signature and then 4080 bytes of junk, 4096 in all, so
    // looking at the signature alone would not find it out. In the third case part of the file is
    // still readable, and the error line has to say so.
    struct {
        const char* name;
        std::string bytes;
        const char* outcome;  // in the error line
    } cases[] = {
        {"text file", "this is not a database, just some text\n", "default settings"},
        {"header then junk", std::string("SQLite format 3\0", 16) + std::string(4080, '\x7f'), "default settings"},
        {"damaged page", damaged_database(scratch), "that could still be read were saved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string file = dir / "pelorine.db";
        write_file(file, c.bytes);
        // The log has to move along with its file: left behind, it would lie beside the fresh
        // database under the name of that one's log.
        write_file(file + "-wal", "stale log of the bad file");
        std::vector<std::string> errors;
        auto db = open_profile(file, [&](std::string_view l) { errors.emplace_back(l); });
        ASSERT_TRUE(db);
        // A database in memory would report ":memory:" here instead.
        EXPECT_EQ(db->path(), file) << "the fresh database is a file again";

        auto aside = files_starting(dir.path(), "pelorine.db.corrupt-");
        ASSERT_EQ(aside.size(), 2u) << "the file and its log";
        // The list is sorted, so the moved file is first and its log second.
        const std::string moved = aside[0];
        EXPECT_EQ(aside[1], moved + "-wal");
        EXPECT_EQ(read_file(moved), c.bytes) << "the bad file is kept as it was";
        EXPECT_EQ(read_file(moved + "-wal"), "stale log of the bad file");
        // pelorine.db.corrupt-YYYYMMDD-HHMMSS
        auto suffix = fs::path(moved).filename().string().substr(std::string("pelorine.db.corrupt-").size());
        // Eight digits of date, a dash and six of time make 15 characters, which puts the dash at
        // index 8.
        EXPECT_EQ(suffix.size(), 15u) << suffix;
        EXPECT_EQ(suffix[8], '-') << suffix;

        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(moved), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(c.outcome), std::string::npos) << errors[0];
        // The reason may come from elsewhere and hold line breaks, but the report has to stay on a
        // single line.
        EXPECT_EQ(errors[0].find_first_of("\r\n"), std::string::npos) << "one console line: " << errors[0];

        auto config = open_config(db->handle());
        ASSERT_TRUE(config);
        EXPECT_FALSE(stored(*config, guid_n(1))) << "starts on defaults";
        const std::uint8_t one[] = {1, 0, 0, 0};
        // The fresh database must also take writes, not just open.
        EXPECT_TRUE(written(*config, guid_n(1), one));
    }
}

// One damaged page among many: every setting and playlist row that can still be read goes into the
// new database, read from both ends of each table, and the line says how many.
TEST(profile_database, the_readable_rows_of_a_damaged_file_are_saved_in_the_new_one) {
    temp_dir dir;
    const std::string file = dir / "pelorine.db";
    {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        // The second row holds text where the store itself writes blobs; it has to be saved all
        // the same, as the count of 2 below shows.
        const std::string settings = "INSERT INTO config VALUES('" + guid_n(1).to_string() + "', x'01000000'), ('" +
                                     guid_n(2).to_string() + "', 'text');";
        // The page size has to be set before the first table is made, as it is fixed once the
        // database has content. The offsets further down rely on 4096.
        sqlite3_exec(db, "PRAGMA page_size=4096; CREATE TABLE config(guid TEXT PRIMARY KEY, data BLOB);", nullptr,
                     nullptr, nullptr);
        sqlite3_exec(db, settings.c_str(), nullptr, nullptr, nullptr);
        // Fills one playlist with the positions 0 to 2999. A table WITHOUT ROWID keeps its rows in
        // primary key order, so a lost leaf takes out a run of neighbouring positions, with
        // readable rows before and after it.
        sqlite3_exec(db,
                     "CREATE TABLE media_playlist_items(playlist_id INTEGER NOT NULL, position INTEGER NOT NULL,"
                     " location TEXT NOT NULL, subsong INTEGER NOT NULL, info BLOB,"
                     " PRIMARY KEY(playlist_id, position)) WITHOUT ROWID;"
                     "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999)"
                     "INSERT INTO media_playlist_items SELECT 1, i, printf('file:///m/%05d.wav', i), 0,"
                     " randomblob(60) FROM n;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // The last page holds items; one of the items' leaves in the middle is overwritten.
    std::string bytes = read_file(file);
    const std::size_t pages = bytes.size() / 4096;
    // Makes sure the items fill enough pages for the middle one to be theirs, away from the
    // settings at the front of the file.
    ASSERT_GT(pages, 20u);
    // Pages are counted from 0 here: with 70 pages, hit is 35 and bytes 143360 to 147455 are
    // overwritten.
    const std::size_t hit = pages / 2;
    for (std::size_t i = hit * 4096; i < (hit + 1) * 4096; ++i) bytes[i] = static_cast<char>(0xA5);
    write_file(file, bytes);

    std::vector<std::string> errors;
    auto db = open_profile(file, [&](std::string_view l) { errors.emplace_back(l); });
    ASSERT_TRUE(db);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].find_first_of("\r\n"), std::string::npos) << errors[0];

    // Gives -1 when the query yields no row, so a missing table is not taken for an empty one.
    auto count = [&](const char* sql) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db->handle(), sql, -1, &s, nullptr);
        long n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_finalize(s);
        return n;
    };
    EXPECT_EQ(count("SELECT count(*) FROM config"), 2);
    long items = count("SELECT count(*) FROM media_playlist_items");
    // One leaf of about 45 items is lost, the rest on both sides of it is saved.
    EXPECT_GT(items, 2900);
    // Fewer than 3000 proves that the damage really hit the items; with all of them present the
    // test would say nothing about recovery.
    EXPECT_LT(items, 3000);
    // The number in the line covers both tables: with 2955 items saved it has to read "the 2957
    // stored rows".
    EXPECT_NE(errors[0].find("the " + std::to_string(items + 2) + " stored rows"), std::string::npos) << errors[0];
    auto config = open_config(db->handle());
    ASSERT_TRUE(config);
    EXPECT_EQ(stored(*config, guid_n(1)), (std::vector<std::uint8_t>{1, 0, 0, 0}));
}

TEST(profile_database, two_failures_in_the_same_second_keep_both_bad_files) {
    temp_dir dir;
    const std::string file = dir / "pelorine.db";
    std::vector<std::string> errors;
    auto report = [&](std::string_view l) { errors.emplace_back(l); };
    write_file(file, "first bad file");
    // The result is dropped at once, which closes the fresh database before the next line
    // overwrites its file.
    open_profile(file, report);
    write_file(file, "second bad file");
    open_profile(file, report);
    auto aside = files_starting(dir.path(), "pelorine.db.corrupt-");
    // The time in the name only goes down to seconds, so a second failure within the same one
    // needs a different name or it would replace the first file.
    ASSERT_EQ(aside.size(), 2u);
    std::vector<std::string> contents{read_file(aside[0]), read_file(aside[1])};
    // Sorted by content, so the test does not depend on how the two names are told apart.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first bad file", "second bad file"}));
}

TEST(profile_database, an_empty_file_or_a_good_database_is_used_as_it_is) {
    temp_dir dir;
    const std::string file = dir / "pelorine.db";
    // SQLite takes a file of zero length for a new database, so it must not be moved aside as
    // corrupt.
    write_file(file, "");
    std::vector<std::string> errors;
    auto report = [&](std::string_view l) { errors.emplace_back(l); };
    {
        // The scope closes the database, so the second opening meets a finished file with a row in
        // it.
        auto db = open_profile(file, report);
        ASSERT_TRUE(db);
        auto config = open_config(db->handle());
        const std::uint8_t data[] = {42, 0, 0, 0};
        ASSERT_TRUE(written(*config, guid_n(1), data));
    }
    auto db = open_profile(file, report);
    auto config = open_config(db->handle());
    EXPECT_EQ(stored(*config, guid_n(1)), (std::vector<std::uint8_t>{42, 0, 0, 0}));
    // Covers both openings, since they report into the same list.
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(files_starting(dir.path(), "pelorine.db.corrupt-").empty());
}

TEST(profile_database, a_file_that_cannot_be_made_gives_an_error_line_and_a_database_in_memory) {
    temp_dir dir;
    write_file(dir / "not_a_folder", "x");
    std::vector<std::string> errors;
    // The parent is a regular file, so the path cannot be made by any user, root included.
    auto db = open_profile(dir / "not_a_folder/pelorine.db", [&](std::string_view l) { errors.emplace_back(l); });
    ASSERT_TRUE(db);
    EXPECT_EQ(db->path(), ":memory:");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("will not be kept"), std::string::npos) << errors[0];
    auto config = open_config(db->handle());
    ASSERT_TRUE(config);
    const std::uint8_t data[] = {1};
    // The store works in memory as usual; the values are just gone when the database closes.
    EXPECT_TRUE(written(*config, guid_n(1), data));
}

/// Sets or clears environment variables for the life of the object.
class scoped_env {
public:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        // The old value is copied, because the pointer from getenv may not outlive the next
        // setenv. An unset variable is kept as nullopt, so that it is unset again and not left
        // empty.
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~scoped_env() {
        // Goes backwards so that a name set twice ends at its first value: with HOME at /a, then
        // set to /b and /c, the list holds /a and /b, and /a is put back last.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(profile, the_default_folder_follows_xdg_config_home_then_home) {
    // An absolute XDG_CONFIG_HOME wins over HOME. A relative one is passed over, and the folder is
    // then .config below HOME.
    struct {
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/x/config", "/home/ann", "/x/config/pelorine"},
        {nullptr, "/home/ann", "/home/ann/.config/pelorine"},
        {"", "/home/ann", "/home/ann/.config/pelorine"},
        {"relative/config", "/home/ann", "/home/ann/.config/pelorine"},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so the real environment is back before the next one begins.
        scoped_env env;
        env.set("XDG_CONFIG_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(store::default_profile_dir(), fs::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
    }
}

TEST(profile, missing_folders_are_made_private_and_existing_ones_keep_their_mode) {
    temp_dir dir;
    const std::string nested = dir / "a/b/pelorine";
    auto made = store::ensure_profile_dir(nested);
    ASSERT_TRUE(made) << made.error();
    struct stat st {};
    ASSERT_EQ(stat(nested.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The folders made on the way are as private as the last one.
    ASSERT_EQ(stat((dir / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string open_dir = dir / "shared";
    ASSERT_EQ(mkdir(open_dir.c_str(), 0755), 0);
    // The mode given to mkdir is cut by the umask: with 077 the folder would get 0700 and the
    // check below could not tell it from one that was changed. chmod is not affected by it.
    chmod(open_dir.c_str(), 0755);
    auto kept = store::ensure_profile_dir(open_dir);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ(stat(open_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    write_file(dir / "file", "x");
    // A regular file in the way is refused both as the folder itself and as a parent of it, each
    // time with a message.
    for (const std::string& refused : {dir / "file", dir / "file/sub"}) {
        auto r = store::ensure_profile_dir(refused);
        EXPECT_FALSE(r) << refused;
        EXPECT_FALSE(r.error().empty());
    }
}

}  // namespace
