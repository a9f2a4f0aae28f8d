// A folder's audio files, as the remote players' resolvers add them: on a real folder tree.

#include "player/external/audio_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/user_rights.h"

namespace {

namespace external = pelorine::player::external;

TEST(audio_files, AreAudioNamesInAnyCase) {
    for (const char* name : {"a.mp3", "b.FLAC", "c.Opus", "d.aiff", "e.wv", "x.y.ogg"})
        EXPECT_TRUE(external::is_audio_name(name)) << name;
    for (const char* name : {"cover.jpg", "mp3", "notes.txt", "a.mp3.part", ""})
        EXPECT_FALSE(external::is_audio_name(name)) << name;
}

TEST(audio_files, UnderAFolderAreListedRecursivelyInPathOrder) {
    test_support::temp_dir dir("remote-audio");
    auto b = dir.file("music/b.mp3");
    auto a = dir.file("music/a.FLAC");
    auto deep = dir.file("music/Sub/Deeper/c.ogg");
    dir.file("music/cover.jpg");
    dir.file("music/Sub/notes.txt");
    dir.dir("music/Empty");
    EXPECT_EQ(external::audio_files_under(dir / "music"), (std::vector<std::string>{deep, a, b}));
    EXPECT_TRUE(external::audio_files_under(dir / "music/Empty").empty());
    EXPECT_TRUE(external::audio_files_under(dir / "missing").empty());
    EXPECT_TRUE(external::audio_files_under(b).empty());  // a file is no folder
}

// Root reads any folder, so the listing runs with an unprivileged user's rights.
TEST(audio_files, UnderAFolderPassOverWhatMayNotBeRead) {
    test_support::temp_dir dir("remote-locked");
    auto a = dir.file("music/a.mp3");
    dir.file("music/Locked/b.mp3");
    dir.lock("music/Locked");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::vector<std::string> found;
    test_support::with_user_file_rights([&] { found = external::audio_files_under(dir / "music"); });
    EXPECT_EQ(found, (std::vector<std::string>{a}));
}

}  // namespace
