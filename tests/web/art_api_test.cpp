// The album art routes against a real `pelorine`: real files with pictures in the music folder,
// a playlist of them, and the pictures as the page gets them.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/art_files.h"
#include "tests/support/temp_dir.h"
#include "tests/web/web_host.h"

namespace web_test {
namespace {

namespace fs = std::filesystem;

std::string header(const response& r, const std::string& name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string() : it->second;
}

class ArtApi : public ::testing::Test {
protected:
    void SetUp() override {
        const auto m = host.music();
        test_support::write_audio_with_picture(m / "A/large.flac", test_support::jpeg_picture(2000, 1500, 0x2255aa));
        test_support::run_tool("metaflac",
                               {"--set-tag=ARTIST=Ann", "--set-tag=ALBUM=Sea", (m / "A/large.flac").string()});
        test_support::write_audio(m / "A/plain.mp3");
        test_support::write_audio(m / "B/beside.ogg");
        test_support::write_file(m / "B/Cover.png", cover);
        // A picture cut short: its type is right, its data is not.
        const auto whole = test_support::jpeg_picture(300, 300, 0x990000);
        test_support::write_file(m / "C/cut.jpg", whole.substr(0, whole.size() / 3));
        test_support::write_audio(m / "C/broken.flac");
        test_support::run_tool("metaflac",
                               {"--import-picture-from=3|image/jpeg||300x300x24|" + (m / "C/cut.jpg").string(),
                                (m / "C/broken.flac").string()});
        fs::remove(m / "C/cut.jpg");
        json paths = json::array();
        for (const char* p : {"A/large.flac", "A/plain.mp3", "B/beside.ogg", "C/broken.flac"})
            paths.push_back((m / p).string());
        auto added = host.call("POST", "/api/playlists/0/items", json{{"paths", paths}}.dump());
        ASSERT_EQ(added.status, 200) << added.body.dump();
    }

    web_host host;
    const std::string cover = test_support::png_picture(120, 120, 0x44aa44);
};

TEST_F(ArtApi, AnItemsPictureComesWithItsTypeAndValidator) {
    auto large = host.call("GET", "/api/playlists/0/items/0/art");
    ASSERT_EQ(large.status, 200);
    EXPECT_EQ(header(large, "Content-Type"), "image/jpeg");
    EXPECT_EQ(test_support::picture_size(large.raw), std::make_pair(600u, 450u));
    const auto etag = header(large, "ETag");
    ASSERT_EQ(etag.size(), 18u);
    EXPECT_EQ(etag.front(), '"');

    // Asked again with the validator: not sent again; with another one: sent.
    auto again = host.call("GET", "/api/playlists/0/items/0/art", {}, {{"If-None-Match", etag}});
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.raw.empty());
    EXPECT_EQ(host.call("GET", "/api/playlists/0/items/0/art", {}, {{"If-None-Match", "\"other\""}}).status, 200);

    auto beside = host.call("GET", "/api/playlists/0/items/2/art");
    ASSERT_EQ(beside.status, 200);
    EXPECT_EQ(header(beside, "Content-Type"), "image/png");
    EXPECT_EQ(beside.raw, cover);
    EXPECT_NE(header(beside, "ETag"), etag);
}

TEST_F(ArtApi, NoPictureNoItemOrABrokenPictureIs404) {
    struct row {
        const char* path;
        int status;
    };
    const row rows[] = {
        {"/api/playlists/0/items/1/art", 404},  // no picture at all
        {"/api/playlists/0/items/3/art", 404},  // a broken one
        {"/api/playlists/0/items/4/art", 404},  // past the end
        {"/api/playlists/7/items/0/art", 404},  // no such playlist
        {"/api/playlists/0/items/99999999999999999999/art", 404},
        {"/api/player/art", 404},  // nothing plays
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        auto got = host.call("GET", r.path);
        EXPECT_EQ(got.status, r.status);
        EXPECT_TRUE(got.body.contains("error")) << got.raw;
    }
    // The same guards as every route: no token, no picture.
    EXPECT_EQ(host.call_bare("GET", "/api/playlists/0/items/0/art").status, 401);
    EXPECT_EQ(host.call_bare("GET", "/api/player/art").status, 401);
}

TEST_F(ArtApi, ThePlayingTracksPictureFollowsWhatPlays) {
    auto item = host.call("GET", "/api/playlists/0/items/2/art");
    ASSERT_EQ(host.call("POST", "/api/playlists/0/items/2/play").status, 200);
    auto playing = host.call("GET", "/api/player/art");
    ASSERT_EQ(playing.status, 200);
    EXPECT_EQ(playing.raw, cover);
    EXPECT_EQ(header(playing, "ETag"), header(item, "ETag"));
    EXPECT_EQ(header(playing, "Cache-Control"), "private, no-cache");

    ASSERT_EQ(host.call("POST", "/api/playlists/0/items/1/play").status, 200);
    EXPECT_EQ(host.call("GET", "/api/player/art").status, 404);
}

// An album of the library: its first track's picture, by the names the albums list gives.
TEST_F(ArtApi, ALibraryAlbumsPictureIsItsFirstTracks) {
    // The library indexes the music folder as the files come; a hang guard bounds the look.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;) {
        auto t = host.call("GET", "/api/library/tracks?artist=Ann&album=Sea");
        if (t.status == 200 && t.body.value("total", 0) == 1) break;
    }
    auto album = host.call("GET", "/api/library/art?artist=Ann&album=Sea");
    ASSERT_EQ(album.status, 200) << album.raw;
    EXPECT_EQ(header(album, "Content-Type"), "image/jpeg");
    EXPECT_EQ(header(album, "ETag"), header(host.call("GET", "/api/playlists/0/items/0/art"), "ETag"));
    EXPECT_EQ(host.call("GET", "/api/library/art?artist=Ann&album=Land").status, 404);
    EXPECT_EQ(host.call("GET", "/api/library/art?artist=Ann").status, 400);
    EXPECT_EQ(host.call_bare("GET", "/api/library/art?artist=Ann&album=Sea").status, 401);
}

}  // namespace
}  // namespace web_test
