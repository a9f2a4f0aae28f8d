#include "player/library/folder_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "tests/support/temp_dir.h"

namespace pelorine::player::library {
namespace {

namespace fs = std::filesystem;

bool wav_name(std::string_view name) { return name.size() > 4 && name.substr(name.size() - 4) == ".wav"; }

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

/// A tree of artists and albums with what a walk must pass over or walk once: files that are not
/// audio, a hidden folder, a link that loops back to the top and a second path to one album.
class walk_tree : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 7; ++b) {
                auto album = root() / ("Artist " + std::to_string(a)) / ("Album " + std::to_string(b));
                for (int t = 1; t <= 3; ++t) {
                    touch(album / (std::to_string(t) + ".wav"));
                    expected.insert((album / (std::to_string(t) + ".wav")).string());
                }
                touch(album / "cover.jpg");
            }
        touch(root() / ".hidden" / "secret.wav");
        fs::create_directory_symlink(root(), root() / "Artist 0" / "loop");
        fs::create_directory_symlink(root() / "Artist 1" / "Album 1", root() / "Artist 2" / "same album");
    }

    fs::path root() const { return dir.path() / "music"; }

    test_support::temp_dir dir{"folder-walk"};
    std::set<std::string> expected;
};

TEST_P(walk_tree, finds_every_audio_file_once_on_any_number_of_threads) {
    auto walk = walk_music_folder(root().string(), wav_name, {}, GetParam());
    EXPECT_TRUE(walk.root_readable);
    EXPECT_EQ(walk.unreadable, 0u);
    // The album reached by two paths is walked by one of them only.
    ASSERT_EQ(walk.files.size(), expected.size());
    std::set<std::string> found;
    for (auto& f : walk.files) {
        auto path = f.path;
        const auto second = (root() / "Artist 2" / "same album").string();
        if (path.compare(0, second.size(), second) == 0)
            path = (root() / "Artist 1" / "Album 1").string() + path.substr(second.size());
        EXPECT_TRUE(found.insert(path).second) << path;
        EXPECT_EQ(f.stamp.size, 1u);
    }
    EXPECT_EQ(found, expected);
    // The top, six artists and their albums; the loop and the second path add none.
    EXPECT_EQ(walk.folders.size(), 1u + 6 + 6 * 7);
    EXPECT_EQ(std::set<std::string>(walk.folders.begin(), walk.folders.end()).size(), walk.folders.size());
    EXPECT_EQ(walk.folders.front(), root().string());
}

TEST_P(walk_tree, a_root_that_is_not_a_folder_is_not_readable_and_a_stop_ends_the_walk) {
    auto missing = walk_music_folder((root() / "nothing here").string(), wav_name, {}, GetParam());
    EXPECT_FALSE(missing.root_readable);
    EXPECT_TRUE(missing.files.empty());
    auto file = walk_music_folder((root() / "Artist 0" / "Album 0" / "1.wav").string(), wav_name, {}, GetParam());
    EXPECT_FALSE(file.root_readable);

    std::stop_source stop;
    stop.request_stop();
    auto stopped = walk_music_folder(root().string(), wav_name, stop.get_token(), GetParam());
    // The root is listed (it says whether the folder is there), nothing below it.
    EXPECT_TRUE(stopped.root_readable);
    EXPECT_EQ(stopped.folders.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(threads, walk_tree, ::testing::Values(1u, 2u, 8u));

}  // namespace
}  // namespace pelorine::player::library
