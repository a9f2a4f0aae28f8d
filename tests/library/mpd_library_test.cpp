// The library's views from a real MPD's database: what the songs' tags hold, paths the playlist
// routes take, and an MPD that is gone answered as "not ready" rather than held.

#include "player/mpd/mpd_library.h"

#include <gtest/gtest.h>

#include <csignal>

#include "player/library/music_library.h"
#include "tests/backends/mpd_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace pelorine::player::mpd {
namespace {

// Starts an MPD on four tagged songs for each test, with its socket and files in a temporary
// folder of their own.
class mpd_library_test : public ::testing::Test {
protected:
    void SetUp() override {
        // As in the host: a write to an MPD that went is an error, not the end of the process.
        std::signal(SIGPIPE, SIG_IGN);
        // The audio is written first because the tags are added to an existing file.
        auto song = [&](const std::string& relative, std::map<std::string, std::string> tags) {
            auto file = music / relative;
            test_support::write_wav(file, 2);
            test_support::tag_wav_id3(file, tags);
        };
        song("Ann/First/1.wav",
             {{"ARTIST", "Ann"}, {"ALBUM", "First"}, {"TITLE", "Opening"}, {"TRACKNUMBER", "1"}, {"GENRE", "Jazz"}});
        // Number 10 on 2.wav and number 2 on 3.wav make track order differ from file order, and
        // from the order of the numbers as text.
        song("Ann/First/2.wav",
             {{"ARTIST", "Ann"}, {"ALBUM", "First"}, {"TITLE", "Café Noir"}, {"TRACKNUMBER", "10"}, {"GENRE", "Jazz"}});
        song("Ann/First/3.wav", {{"ARTIST", "Ann"},
                                 {"ALBUM", "First"},
                                 {"TITLE", "Third \"quoted\""},
                                 {"TRACKNUMBER", "2"},
                                 {"GENRE", "Jazz"}});
        song("Bob/Live/1.wav", {{"ARTIST", "Bob"}, {"ALBUM", "Live"}, {"TITLE", "Noir Encore"}, {"GENRE", "Rock"}});
        // The songs are on disk before the server starts, as nothing in the fixture asks it for a
        // later update.
        ASSERT_TRUE(server.start()) << server.log();
    }

    // No answer and an empty page both give an empty list, so a test that must tell them apart
    // checks the optional itself.
    std::vector<std::string> titles(const std::optional<library::page<library::track_row>>& p) {
        std::vector<std::string> out;
        if (p)
            for (auto& t : p->rows) out.push_back(t.title);
        return out;
    }

    test_support::temp_dir dir{"mpd-library"};
    std::filesystem::path music = dir.path() / "music";
    // Built from dir and music, so it has to stay declared after both.
    backends::mpd_server server{dir.path() / "mpd", music};
};

TEST_F(mpd_library_test, answers_the_views_from_mpds_database) {
    address where;
    where.host = server.socket();
    mpd_library lib(where, "");

    auto st = lib.status();
    EXPECT_EQ(st.state, "ready");
    EXPECT_EQ(st.files, 4u);
    // Two artists, Ann and Bob, and two albums, First and Live.
    EXPECT_EQ(lib.totals(), (std::pair<std::size_t, std::size_t>{2, 2}));

    auto artists = lib.artists(0, 10);
    ASSERT_TRUE(artists);
    ASSERT_EQ(artists->rows.size(), 2u);
    EXPECT_EQ(artists->rows[0].name, "Ann");
    EXPECT_EQ(artists->rows[0].tracks, 3u);
    EXPECT_EQ(artists->rows[0].albums, 1u);

    auto albums = lib.albums("Ann", 0, 10);
    ASSERT_TRUE(albums);
    ASSERT_EQ(albums->rows.size(), 1u);
    EXPECT_EQ(albums->rows[0].name, "First");
    EXPECT_EQ(albums->rows[0].tracks, 3u);

    // In track order, numbers compared as numbers; the path is MPD's music directory (which the
    // local socket tells) joined with the song.
    auto first = lib.tracks("First", "Ann", std::nullopt, 0, 10);
    // The numbers are 1, 2 and 10; compared as text, 10 would come before 2 and "Café Noir" would
    // be second.
    EXPECT_EQ(titles(first), (std::vector<std::string>{"Opening", "Third \"quoted\"", "Café Noir"}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rows[0].path, (music / "Ann/First/1.wav").string());

    EXPECT_EQ(titles(lib.tracks(std::nullopt, std::nullopt, "Rock", 0, 10)), std::vector<std::string>{"Noir Encore"});
    auto genres = lib.genres(0, 10);
    ASSERT_TRUE(genres);
    EXPECT_EQ(genres->total, 2u);

    struct {
        const char* q;
        std::vector<std::string> found;
    } searches[] = {
        {"noir", {"Café Noir", "Noir Encore"}},
        {"NOIR ann", {"Café Noir"}},
        {"\"quoted\"", {"Third \"quoted\""}},
        {"'", {}},
        {"", {}},
    };
    // Words may match in different tags: "NOIR ann" takes one from the title and one from the
    // artist, which leaves out Bob's "Noir Encore". Quote characters must reach the search as
    // plain text. Hits are sorted before comparing, so expected titles are listed in sorted order.
    for (auto& s : searches) {
        auto got = titles(lib.search(s.q, 0, 10));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, s.found) << s.q;
    }
}

TEST_F(mpd_library_test, an_mpd_that_is_gone_is_not_ready_and_one_that_returns_answers_again) {
    address where;
    where.host = server.socket();
    mpd_library lib(where, "");
    // Makes the library talk to the server once before it stops, so the next call meets a
    // connection that has gone.
    ASSERT_TRUE(lib.artists(0, 10));
    server.stop();
    EXPECT_FALSE(lib.artists(0, 10));
    EXPECT_EQ(lib.status().state, "off");
    // The same library object is used after the restart, so it has to connect again by itself.
    ASSERT_TRUE(server.start()) << server.log();
    EXPECT_TRUE(lib.artists(0, 10));
}

}  // namespace
}  // namespace pelorine::player::mpd
