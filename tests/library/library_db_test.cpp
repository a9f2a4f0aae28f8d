/*
 * Checks the library database on a real file in a temporary folder: rows go in through a writer,
 * and the artist, album, genre and track views, the word search and the stamps by path are read
 * back. The fixture's tests start from the same seven rows, so a row added there shifts totals and
 * positions they expect. The other tests open their own file, some of them twice, to see what
 * outlives a writer. Rows and their search words can be stored apart: in a bulk change a put may
 * leave the words out, and search misses those rows until the text index is rebuilt.
 */
#include "player/library/library_db.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace pelorine::player::library {
namespace {

// Builds a row from its path and tags. The name is what follows the last slash; without a slash,
// rfind gives npos, and npos + 1 wraps to 0, so the whole path becomes the name.
track_row row(std::string path, std::string artist, std::string album, std::string title, std::string track = "",
              std::string album_artist = "", std::string genre = "") {
    track_row t;
    t.path = std::move(path);
    // The index is given valid text; the worker replaces what a file name holds that is not.
    t.name = t.path.substr(t.path.rfind('/') + 1);
    // The byte E9 alone is not valid UTF-8, and EF BF BD is the encoding of the replacement
    // character U+FFFD. Only the name changes; the path keeps its raw byte. This one name is the
    // only one treated so, and another invalid name would need its own case.
    if (t.name == "caf\xe9.wav") t.name = "caf\xef\xbf\xbd.wav";
    t.artist = std::move(artist);
    t.album = std::move(album);
    t.title = std::move(title);
    t.track = std::move(track);
    t.album_artist = std::move(album_artist);
    t.genre = std::move(genre);
    // One length for each row makes album sums easy to work out: two tracks give 120.
    t.length = 60;
    return t;
}

class library_db_test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string note;
        db = library_db::open_writer(dir.path() / "library.db", note);
        ASSERT_TRUE(db);
        EXPECT_EQ(note, "");
        // Track 10 of Debut goes in before track 2, and "10.flac" also sorts before "2.flac" as
        // text, so only a numeric order of track numbers puts them right. The Mix tracks have
        // different artists but one album artist, and one of them is "bjork" without the accent,
        // to tell grouping by exact name from the looser search.
        ASSERT_TRUE(db->put(std::vector<track_row>{
            row("/m/Björk/Post/01.flac", "Björk", "Post", "Army of Me", "1", "", "Electronic"),
            row("/m/Björk/Post/02.flac", "Björk", "Post", "Hyperballad", "2", "", "Electronic"),
            row("/m/Björk/Debut/10.flac", "Björk", "Debut", "Big Time Sensuality", "10", "", "Pop"),
            row("/m/Björk/Debut/2.flac", "Björk", "Debut", "Human Behaviour", "2", "", "Pop"),
            row("/m/Various/Mix/1.flac", "Miles Davis", "Mix", "So What", "1", "Various Artists", "Jazz"),
            row("/m/Various/Mix/2.flac", "bjork", "Mix", "Joga", "2", "Various Artists", "Pop"),
            row(std::string("/m/odd/caf\xe9.wav"), "", "", "", "", "", ""),
        }));
    }

    // Gives the titles in the page's own order, with the file name standing in for a row without a
    // title, so that the untagged file can be seen in results too.
    std::vector<std::string> titles(const page<track_row>& p) {
        std::vector<std::string> out;
        for (auto& t : p.rows) out.push_back(t.title.empty() ? t.name : t.title);
        return out;
    }

    // Declared before db, so it is destroyed after it: the database is closed while its folder
    // still exists.
    test_support::temp_dir dir{"library-db"};
    std::unique_ptr<library_db> db;
};

// Seven rows make three artists, because the two Mix tracks count under "Various Artists" and
// neither "Miles Davis" nor "bjork" gets an entry of its own. The albums are Debut, Post, Mix and
// the nameless one of the untagged file, four in all.
TEST_F(library_db_test, groups_artists_by_album_artist_and_albums_by_artist) {
    auto artists = db->artists(0, 100);
    ASSERT_EQ(artists.total, 3u);
    EXPECT_EQ(artists.rows[0].name, "");  // the untagged file
    EXPECT_EQ(artists.rows[1].name, "Björk");
    EXPECT_EQ(artists.rows[1].albums, 2u);
    EXPECT_EQ(artists.rows[1].tracks, 4u);
    EXPECT_EQ(artists.rows[2].name, "Various Artists");

    // Names compare with ASCII letters folded, as they sort; the rest exactly.
    EXPECT_EQ(db->albums("björk", 0, 100).total, 2u);
    // Folding ASCII turns B, J, R and K into small letters but leaves the two bytes of Ö as they
    // are, and these differ from those of ö.
    EXPECT_EQ(db->albums("BJÖRK", 0, 100).total, 0u);
    auto albums = db->albums("Björk", 0, 100);
    ASSERT_EQ(albums.total, 2u);
    EXPECT_EQ(albums.rows[0].name, "Debut");
    EXPECT_EQ(albums.rows[0].first_path, "/m/Björk/Debut/2.flac");  // track 2 before track 10
    EXPECT_EQ(albums.rows[0].length, 120);

    // No artist names every album; an empty one (the pages' "unknown artist") only the albums of
    // tracks without one.
    EXPECT_EQ(db->albums(std::nullopt, 0, 100).total, 4u);
    auto unknown = db->albums("", 0, 100);
    ASSERT_EQ(unknown.total, 1u);
    EXPECT_EQ(unknown.rows[0].first_path, "/m/odd/caf\xe9.wav");
}

TEST_F(library_db_test, lists_an_albums_tracks_in_track_order_and_pages_them) {
    auto debut = db->tracks("Debut", "Björk", std::nullopt, 0, 100);
    EXPECT_EQ(titles(debut), (std::vector<std::string>{"Human Behaviour", "Big Time Sensuality"}));
    // Björk's tracks run by album and then by number: Debut 2, Debut 10, Post 1, Post 2. Skipping
    // one and taking two gives Debut 10 and Post 1, while the total still counts all four.
    auto page2 = db->tracks(std::nullopt, "Björk", std::nullopt, 1, 2);
    EXPECT_EQ(page2.total, 4u);
    EXPECT_EQ(titles(page2), (std::vector<std::string>{"Big Time Sensuality", "Army of Me"}));
    auto pop = db->tracks(std::nullopt, std::nullopt, "pop", 0, 100);
    EXPECT_EQ(pop.total, 3u);
    auto genres = db->genres(0, 100);
    // Electronic, Jazz and Pop, in that order: the untagged file's empty genre gets no entry,
    // which is why Pop is at index 2. Its three tracks are the two of Debut and "Joga".
    ASSERT_EQ(genres.total, 3u);
    EXPECT_EQ(genres.rows[2].name, "Pop");
    EXPECT_EQ(genres.rows[2].tracks, 3u);
}

TEST_F(library_db_test, searches_words_in_any_order_ignoring_case_and_accents) {
    struct {
        const char* text;
        std::vector<std::string> found;
    } cases[] = {
        {"hyperballad", {"Hyperballad"}},
        {"BJORK post", {"Army of Me", "Hyperballad"}},
        {"post björk", {"Army of Me", "Hyperballad"}},
        {"miles wha", {"So What"}},  // the last word as the start of a word
        {"jog", {"Joga"}},
        {"caf", {"caf\xef\xbf\xbd.wav"}},  // by the file name, made valid text
        {"\"", {}},
        {"   ", {}},
        {"AND OR NOT", {}},  // words, not the search's operators
        {"title:So", {}},
        {"zebra", {}},
    };
    for (auto& c : cases) {
        auto found = db->search(c.text, 0, 100);
        auto got = titles(found);
        // The order of the hits is not under test, so they are sorted here; a case with several
        // titles must list them in sorted order to match.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.found) << c.text;
        EXPECT_EQ(found.total, c.found.size()) << c.text;
    }
}

TEST_F(library_db_test, keeps_paths_as_bytes_and_changes_rows_in_place) {
    auto stamps = db->stamps_under("/m/odd");
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(stamps.begin()->first, std::string("/m/odd/caf\xe9.wav"));

    auto changed = row("/m/Björk/Post/02.flac", "Björk", "Post", "Isobel", "2");
    changed.mtime_ns = 7;
    ASSERT_TRUE(db->put(std::vector<track_row>{changed}));
    // Still seven: a put with a path already stored replaces that row instead of adding one.
    EXPECT_EQ(db->track_count(), 7u);
    EXPECT_EQ(titles(db->search("isobel", 0, 10)), std::vector<std::string>{"Isobel"});
    // The old title's words must leave the text index along with the old row, or the search would
    // still lead to it.
    EXPECT_TRUE(db->search("hyperballad", 0, 10).rows.empty());
    auto post = db->stamps_under("/m/Björk/Post");  // in byte order
    ASSERT_EQ(post.size(), 2u);
    EXPECT_EQ(post[1].first, "/m/Björk/Post/02.flac");
    EXPECT_EQ(post[1].second.mtime_ns, 7);

    ASSERT_TRUE(db->remove(std::vector<std::string>{"/m/Björk/Post/01.flac"}));
    EXPECT_TRUE(db->search("army", 0, 10).rows.empty());
    // "/m/Björk" must not take "/m/Björkish" with it.
    ASSERT_TRUE(db->put(std::vector<track_row>{row("/m/Björkish/x.flac", "X", "Y", "Z")}));
    // Six rows were left after the removal and the new one makes seven. Under the prefix remain
    // the two Debut tracks and Post/02, so three; the closing slash is what keeps
    // "/m/Björkish/x.flac" from matching.
    ASSERT_TRUE(db->keep_only_under(std::vector<std::string>{"/m/Björk/"}));
    EXPECT_EQ(db->track_count(), 3u);
    EXPECT_EQ(db->stamps_under("/m/Björkish").size(), 0u);
}

TEST(library_db, makes_a_damaged_or_foreign_database_anew) {
    test_support::temp_dir dir{"library-db"};
    const auto file = dir.path() / "library.db";
    { std::ofstream(file) << std::string(8192, 'x'); }
    std::string note;
    auto db = library_db::open_writer(file, note);
    ASSERT_TRUE(db);
    EXPECT_EQ(note, "damaged, made anew");
    EXPECT_EQ(db->track_count(), 0u);
    ASSERT_TRUE(db->put(std::vector<track_row>{row("/m/a.wav", "A", "B", "C")}));
    // Closes the writer before the file is opened again. Had the second opening made the file anew
    // as well, the row would be gone and the note not empty.
    db.reset();
    db = library_db::open_writer(file, note);
    // The string still held the first opening's text, so this also shows that a good opening
    // clears it.
    EXPECT_EQ(note, "");
    EXPECT_EQ(db->track_count(), 1u);
    auto reader = library_db::open_reader(file);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->track_count(), 1u);
}

// Each word is put in double quotes, which makes the full-text query take it as plain text, and
// the star after the last one lets it match the start of a word. A quote in the input ends a word,
// so a"b becomes two, while the bracket in NEAR(x stays inside its quotes and is no operator.
// Input without words gives an empty expression.
TEST(library_db, quotes_every_word_of_a_search) {
    EXPECT_EQ(library_db::match_expression(""), "");
    EXPECT_EQ(library_db::match_expression("a"), "\"a\"*");
    EXPECT_EQ(library_db::match_expression(" Miles  davis "), "\"Miles\" \"davis\"*");
    EXPECT_EQ(library_db::match_expression("a\"b NEAR(x"), "\"a\" \"b\" \"NEAR(x\"*");
}

TEST(library_db, a_bulk_change_cut_short_is_finished_by_the_next_writer) {
    test_support::temp_dir dir{"library-db"};
    const auto file = dir.path() / "library.db";
    std::string note;
    {
        auto db = library_db::open_writer(file, note);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->put(std::vector<track_row>{row("/m/a.wav", "Ann", "One", "Kept")}));
        ASSERT_TRUE(db->begin_bulk());
        // With false the row is stored but its words are not, so the search below misses it and
        // the text index counts as stale.
        ASSERT_TRUE(db->put(std::vector<track_row>{row("/m/b.wav", "Ann", "One", "Bulk")}, false));
        // Rows of a bulk change may be removed before their words are in.
        ASSERT_TRUE(db->put(std::vector<track_row>{row("/m/c.wav", "Ann", "One", "Gone")}, false));
        // Removes one row whose words were never stored and one, put before the bulk change, whose
        // words were.
        ASSERT_TRUE(db->remove(std::vector<std::string>{"/m/c.wav", "/m/a.wav"}));
        EXPECT_TRUE(db->search("bulk", 0, 10).rows.empty());
        EXPECT_TRUE(db->text_index_stale());
    }  // the host is killed here
    auto db = library_db::open_writer(file, note);
    // A new writer sees the stale mark, so it is kept in the file and not only in the object that
    // set it.
    ASSERT_TRUE(db->text_index_stale());
    ASSERT_TRUE(db->rebuild_text_index());
    EXPECT_FALSE(db->text_index_stale());
    // Of three rows by Ann only b.wav was left, so a second hit would come from words of a removed
    // row.
    ASSERT_EQ(db->search("ann", 0, 10).rows.size(), 1u);
    EXPECT_EQ(db->search("ann", 0, 10).rows[0].title, "Bulk");
    // Words of every row, and of changes after, are found again.
    ASSERT_TRUE(db->put(std::vector<track_row>{row("/m/b.wav", "Ann", "One", "Renamed")}));
    EXPECT_EQ(db->search("renamed", 0, 10).rows.size(), 1u);
    EXPECT_TRUE(db->search("bulk", 0, 10).rows.empty());
    auto check = db->search("ann", 0, 10);
    EXPECT_EQ(check.total, 1u);
}

TEST(library_db, a_bulk_change_with_its_words_ends_whole_and_leaves_no_log) {
    test_support::temp_dir dir{"library-db"};
    const auto file = dir.path() / "library.db";
    std::string note;
    auto db = library_db::open_writer(file, note);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->begin_bulk());
    std::vector<track_row> rows;
    // Artists go by i % 3, so each of the three gets 100 of the 300 rows.
    for (int i = 0; i < 300; ++i)
        rows.push_back(row("/m/" + std::to_string(i) + ".wav", "Artist " + std::to_string(i % 3), "Album",
                           "Song " + std::to_string(i)));
    ASSERT_TRUE(db->put(rows));
    // A row stored again within the change (its file changed) keeps one row and its new words.
    rows[0].title = "Changed";
    ASSERT_TRUE(db->put(std::span(rows).first(1)));
    ASSERT_TRUE(db->finish_bulk());
    EXPECT_FALSE(db->text_index_stale());
    db->checkpoint();
    // SQLite keeps the write-ahead log beside the database under this suffix. An ordinary
    // checkpoint may leave the file at its full length, so a size of zero shows that it was
    // truncated too.
    EXPECT_EQ(std::filesystem::file_size(file.string() + "-wal"), 0u);

    EXPECT_EQ(db->track_count(), 300u);
    // One less than the rows, as row 0 went from "Song 0" to "Changed" and its old words went with
    // it.
    EXPECT_EQ(db->search("song", 0, 10).total, 299u);
    EXPECT_EQ(db->search("changed", 0, 10).total, 1u);
    EXPECT_EQ(db->artists(0, 10).total, 3u);
    EXPECT_EQ(db->tracks(std::string_view("Album"), std::string_view("Artist 1"), std::nullopt, 0, 500).total, 100u);
    // The views' indexes are back.
    std::size_t indexes = 0;
    {
        sqlite3* raw = nullptr;
        // Looks at the schema over a separate read-only connection, since the check is about what
        // is in the file.
        ASSERT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'tracks_by_%'",
                           -1, &s, nullptr);
        // If the query cannot be prepared or stepped, indexes stays 0 and the check after the
        // block fails.
        if (sqlite3_step(s) == SQLITE_ROW) indexes = static_cast<std::size_t>(sqlite3_column_int(s, 0));
        sqlite3_finalize(s);
        sqlite3_close(raw);
    }
    EXPECT_EQ(indexes, 3u);
}

}  // namespace
}  // namespace pelorine::player::library
