/*
 * Tests art_cache against real audio and picture files in a temporary directory. The helpers turn
 * its callback answers into return values, waiting up to 30 seconds, so most tests read as plain
 * calls. Between calls they rewrite files and move modification times on, then tell a kept answer
 * from a fresh one by the bytes, the etag and the reads() counter.
 */
#include "player/art/art_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/art_files.h"
#include "tests/support/temp_dir.h"

namespace pelorine::player::art {
namespace {

using namespace std::chrono_literals;
using test_support::temp_dir;
namespace fs = std::filesystem;

// Leaves the location empty, so the track is found by its path alone.
art_answer get(art_cache& cache, const std::string& path) { return fetch_and_wait(cache, {"", path}, 30s); }

// Waits for the callback of fetch_file() and returns its path, or an empty path when none arrives
// within 30 seconds. The optional tells an empty answer from no answer yet.
fs::path file_of(art_cache& cache, const std::string& path) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<fs::path> out;
    cache.fetch_file({"", path}, [&](fs::path p) {
        std::lock_guard lock(m);
        out = std::move(p);
        // Notified under the lock: the waiter cannot return, and so destroy the condition
        // variable, until this call is done with it.
        cv.notify_all();
    });
    std::unique_lock lock(m);
    // The predicate also covers a callback that ran before the wait began.
    cv.wait_for(lock, 30s, [&] { return out.has_value(); });
    return out.value_or(fs::path());
}

/// Gives a file another modification time, as a rewrite a moment later would.
void touch_later(const std::string& path) { fs::last_write_time(path, fs::last_write_time(path) + 2s); }

TEST(ArtCache, APictureIsReadOnceAndReadAgainWhenItsFileChanges) {
    temp_dir dir("art");
    const auto track = dir / "a/t.flac";
    const auto first = test_support::jpeg_picture(50, 50, 0xff0000);
    test_support::write_audio_with_picture(track, first);
    art_cache cache;
    auto a = get(cache, track);
    ASSERT_EQ(a.what, art_answer::outcome::found);
    EXPECT_EQ(a.image->bytes, first);
    EXPECT_EQ(get(cache, track).image, a.image);
    // Still 1 after two fetches, so the second was answered from what the first had read.
    EXPECT_EQ(cache.reads(), 1u);

    // Retagged with another picture: another identity, another picture and validator.
    const auto second = test_support::jpeg_picture(60, 60, 0x00ff00);
    test_support::write_audio_with_picture(track, second);
    // The rewrite may fall within the same clock tick as the first write; moving the time 2
    // seconds on makes the change certain to show.
    touch_later(track);
    auto b = get(cache, track);
    ASSERT_EQ(b.what, art_answer::outcome::found);
    EXPECT_EQ(b.image->bytes, second);
    EXPECT_NE(b.image->etag, a.image->etag);
    EXPECT_EQ(cache.reads(), 2u);
}

TEST(ArtCache, ATrackWithoutAPictureFindsOneAddedToItsFolder) {
    temp_dir dir("art");
    const auto track = dir / "a/t.mp3";
    test_support::write_audio(track);
    art_cache cache;
    EXPECT_EQ(get(cache, track).what, art_answer::outcome::none);
    EXPECT_EQ(get(cache, track).what, art_answer::outcome::none);
    // One read for two fetches: that a track has no picture is remembered as well.
    EXPECT_EQ(cache.reads(), 1u);
    const auto cover = test_support::png_picture(30, 30, 0x0000ff);
    dir.file("a/Cover.png", cover);
    // The track itself is unchanged, so the folder's time is what has to reveal the new cover.
    touch_later(dir / "a");
    auto found = get(cache, track);
    ASSERT_EQ(found.what, art_answer::outcome::found);
    EXPECT_EQ(found.image->bytes, cover);
    EXPECT_EQ(found.image->type, "image/png");
    // The cover replaced: read again.
    const auto other = test_support::png_picture(31, 31, 0x00ffff);
    dir.file("a/Cover.png", other);
    // This time the picture's own time moves on, not the folder's, so the cache has to watch the
    // file it took the picture from.
    touch_later(dir / "a/Cover.png");
    EXPECT_EQ(get(cache, track).image->bytes, other);
}

TEST(ArtCache, MissingFilesAndOtherSchemesHaveNone) {
    temp_dir dir("art");
    art_cache cache;
    EXPECT_EQ(get(cache, dir / "gone.flac").what, art_answer::outcome::none);
    // The path is empty here, which leaves only a location whose scheme names no local file.
    EXPECT_EQ(fetch_and_wait(cache, {"http://example.invalid/a.mp3", ""}, 30s).what, art_answer::outcome::none);
    // The location's own path, when the player knows no other.
    const auto track = dir / "b/t.ogg";
    test_support::write_audio_with_picture(track, test_support::jpeg_picture(10, 10, 0));
    EXPECT_EQ(fetch_and_wait(cache, {"file://" + track, ""}, 30s).what, art_answer::outcome::found);
}

// A picture that the player names comes first; one that is missing or no image leaves the track's own.
TEST(ArtCache, ThePlayersOwnPictureComesFirst) {
    temp_dir dir("art");
    const auto track = dir / "a/t.flac";
    const auto own = test_support::jpeg_picture(10, 10, 0x101010);
    const auto named = test_support::png_picture(12, 12, 0x202020);
    test_support::write_audio_with_picture(track, own);
    dir.file("elsewhere/AlbumArt.png", named);
    dir.file("elsewhere/notes.txt", "no picture");
    art_cache cache;
    struct row {
        std::string picture_path;
        const std::string& expected;
    };
    // Only the first row names a usable picture; a text file, a missing file and a directory each
    // fall back to the track's own. All rows share one cache and one track, so an answer kept by
    // track alone would fail the second row.
    const row rows[] = {{dir / "elsewhere/AlbumArt.png", named},
                        {dir / "elsewhere/notes.txt", own},
                        {dir / "elsewhere/gone.jpg", own},
                        {dir / "elsewhere", own}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.picture_path);
        auto a = fetch_and_wait(cache, {"", track, r.picture_path}, 30s);
        ASSERT_EQ(a.what, art_answer::outcome::found);
        EXPECT_EQ(a.image->bytes, r.expected);
    }
}

TEST(ArtCache, PictureFilesAreWrittenOnceAndKeptWithinTheirBound) {
    temp_dir dir("art");
    cache_limits l;
    art_cache cache(dir / "cache", l);
    std::vector<std::string> tracks;
    // Makes 70 tracks, each in its own folder with a cover of its own colour, which is more than
    // the 64 files expected below, so the bound has to take effect.
    for (int i = 0; i < 70; ++i) {
        tracks.push_back(dir / ("m/" + std::to_string(i) + "/t.flac"));
        test_support::write_audio(tracks.back(), 0.1);
        dir.file("m/" + std::to_string(i) + "/cover.png", test_support::png_picture(4, 4, static_cast<unsigned>(i)));
    }
    const auto first = file_of(cache, tracks[0]);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.parent_path(), fs::path(dir / "cache"));
    // Asking again must give the same path, not a second file.
    EXPECT_EQ(first, file_of(cache, tracks[0]));
    EXPECT_EQ(test_support::png_picture(4, 4, 0), [&] {
        std::ifstream in(first, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    // Every track must get a file, even those that come after the bound is reached, so older files
    // have to make way.
    for (const auto& t : tracks) EXPECT_FALSE(file_of(cache, t).empty());
    std::size_t files = 0;
    // The bool adds 1 for a regular file and 0 for anything else.
    for (const auto& e : fs::directory_iterator(dir / "cache")) files += e.is_regular_file();
    EXPECT_EQ(files, 64u);
    // A track without a picture has no file.
    test_support::write_audio(dir / "none/t.flac", 0.1);
    EXPECT_TRUE(file_of(cache, dir / "none/t.flac").empty());
}

TEST(ArtCache, ABusyWorkerAnswersAtOnceAndShutDownAnswersWhatWaits) {
    temp_dir dir("art");
    const auto track = dir / "t.flac";
    test_support::write_audio_with_picture(track, test_support::jpeg_picture(2000, 2000, 0x777777));
    // Declared outside the cache's scope because callbacks may still run while the cache is
    // destroyed, and atomic because they may run on another thread.
    std::atomic<int> busy{0}, answered{0};
    {
        cache_limits l;
        // With a queue this short, most of the 50 fetches find no room while the large picture is
        // being read.
        l.queued = 2;
        art_cache cache({}, l);
        for (int i = 0; i < 50; ++i)
            cache.fetch({"", track}, [&](art_answer a) {
                ++answered;
                if (a.what == art_answer::outcome::busy) ++busy;
            });
    }
    // Checked after the cache is gone: its destructor must have answered whatever was still
    // waiting, so no callback is lost.
    EXPECT_EQ(answered.load(), 50);
    // At most one fetch in hand and two queued escape the busy answer: 50 - 3 = 47.
    EXPECT_GE(busy.load(), 47);
}

}  // namespace
}  // namespace pelorine::player::art
