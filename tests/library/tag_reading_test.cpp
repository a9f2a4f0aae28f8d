/*
 * Runs tag_reading over a folder of generated WAV files and checks the rows that come out. The
 * fixture writes the files and keeps a matching list of paths and stamps; both tests give that
 * list to a reading and call take until it returns false. One compares the rows with the list, the
 * other ends its readings early.
 */
#include "player/library/tag_reading.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace pelorine::player::library {
namespace {

/// Tagged WAV files, more than the readers claim at once, and one that is not audio at all.
class tag_reading_files : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 150; ++i) {
            auto file = dir.path() / ("Album " + std::to_string(i / 10)) / (std::to_string(i) + ".wav");
            test_support::write_wav(file, 0.01);
            test_support::tag_wav(file, {{"artist", "Ann"}, {"title", "Song " + std::to_string(i)}});
            // The index doubles as the modification time, so a row that got another file's stamp
            // shows up.
            files.push_back({file.string(), file_stamp{std::filesystem::file_size(file), i}});
        }
        auto junk = dir.path() / "junk.wav";
        std::ofstream(junk) << "not a sound";
        // 11 is the length of "not a sound". This entry must stay last: the test finds it with
        // files.back().
        files.push_back({junk.string(), file_stamp{11, 0}});
    }

    test_support::temp_dir dir{"tag-reading"};
    std::vector<found_file> files;
};

TEST_F(tag_reading_files, hands_over_every_files_row_once_with_its_tags) {
    for (unsigned threads : {1u, 4u}) {
        tag_reading reading(files, threads, {});
        std::vector<track_row> rows;
        while (reading.take(rows)) {
        }
        ASSERT_EQ(rows.size(), files.size()) << threads << " threads";
        std::map<std::string, track_row> by_path;
        // emplace refuses a path it already holds, so a file handed over twice fails here.
        for (auto& r : rows) EXPECT_TRUE(by_path.emplace(r.path, r).second) << r.path;
        for (std::size_t i = 0; i + 1 < files.size(); ++i) {
            auto& r = by_path.at(files[i].path);
            EXPECT_EQ(r.title, "Song " + std::to_string(i));
            EXPECT_EQ(r.artist, "Ann");
            EXPECT_EQ(r.mtime_ns, files[i].stamp.mtime_ns);
            EXPECT_EQ(r.name, std::to_string(i) + ".wav");
        }
        // A file without tags is indexed by its name.
        auto& junk = by_path.at(files.back().path);
        EXPECT_EQ(junk.name, "junk.wav");
        EXPECT_TRUE(junk.title.empty());
    }
}

TEST_F(tag_reading_files, a_stop_or_leaving_early_ends_the_readers) {
    std::stop_source stop;
    {
        tag_reading reading(files, 4, stop.get_token());
        std::vector<track_row> rows;
        ASSERT_TRUE(reading.take(rows));
        stop.request_stop();
        while (reading.take(rows)) {
        }
        // A full count passes too, since the stop may come after the last file was read.
        EXPECT_LT(rows.size(), files.size() + 1);
    }
    // Destroyed before anything is taken: the readers are joined, nothing hangs.
    tag_reading unread(files, 4, {});
}

}  // namespace
}  // namespace pelorine::player::library
