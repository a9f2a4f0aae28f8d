/*
 * Writes small WAV files into a temporary folder, tags them, reads them back and compares tags,
 * audio properties and size with what was written. Damaged, missing and oversized inputs go
 * through the same reader, which must hand back empty information rather than fail. A batch of
 * files is read with one thread and with four, and the two runs must agree item by item. The
 * stored form serves both as a subject of its own and as a way to compare whole records byte for
 * byte.
 */
#include "player/embedded/track_info.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/embedded/embedded_testkit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace pelorine::player {
namespace {

using test_support::tag_wav;
using test_support::temp_dir;
using test_support::write_file;
using test_support::write_wav;

TEST(track_info, reads_riff_info_tags_by_lower_case_names_and_audio_properties) {
    temp_dir dir;
    auto path = dir / "a.wav";
    write_wav(path, 1.5, 8000, 2);
    tag_wav(path, {{"title", "Blue in Green"},
                   {"artist", "Miles Davis"},
                   {"album", "Kind of Blue"},
                   {"genre", "Jazz"},
                   {"date", "1959"},
                   {"tracknumber", "3"}});

    auto t = read_track_info(path);
    // A tag that is absent comes back as a null pointer, from which a std::string must not be
    // built, so it is turned into a visible marker.
    auto meta = [&](const char* name) {
        auto v = t.info.meta_get_first(name);
        return std::string(v ? v : "<none>");
    };
    EXPECT_EQ(meta("title"), "Blue in Green");
    EXPECT_EQ(meta("artist"), "Miles Davis");
    EXPECT_EQ(meta("album"), "Kind of Blue");
    EXPECT_EQ(meta("genre"), "Jazz");
    EXPECT_EQ(meta("date"), "1959");
    EXPECT_EQ(meta("tracknumber"), "3");
    // Checks the names of all tags found, including ones this test did not write itself.
    for (const auto& m : t.info.meta()) {
        EXPECT_EQ(m.name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << m.name;
    }

    // 8000 Hz x 2 channels x 16 bits = 256 kbps.
    EXPECT_STREQ(t.info.info_get("codec"), "PCM");
    EXPECT_STREQ(t.info.info_get("bitrate"), "256");
    EXPECT_STREQ(t.info.info_get("samplerate"), "8000");
    EXPECT_STREQ(t.info.info_get("channels"), "2");
    EXPECT_STREQ(t.info.info_get("bitspersample"), "16");
    // The 2 ms tolerance leaves room for a length rounded to whole milliseconds.
    EXPECT_NEAR(t.info.get_length(), 1.5, 0.002);
    // Stops the test when no size is known, since the next line dereferences the optional.
    ASSERT_TRUE(t.file_size);
    EXPECT_EQ(*t.file_size, std::filesystem::file_size(path));
}

TEST(track_info, id3_names_take_the_host_form) {
    temp_dir dir;
    auto path = dir / "b.wav";
    write_wav(path, 0.2);
    // A "number/total" value has to be split over two names: "5/12" becomes tracknumber 5 and
    // totaltracks 12. ALBUMARTIST gains a space as well as lower case.
    test_support::tag_wav_id3(path, {{"ALBUMARTIST", "Various"}, {"TRACKNUMBER", "5/12"}, {"DISCNUMBER", "2/3"}});
    auto t = read_track_info(path);
    auto meta = [&](const char* name) {
        auto v = t.info.meta_get_first(name);
        return std::string(v ? v : "<none>");
    };
    EXPECT_EQ(meta("album artist"), "Various");
    EXPECT_EQ(meta("tracknumber"), "5");
    EXPECT_EQ(meta("totaltracks"), "12");
    EXPECT_EQ(meta("discnumber"), "2");
    EXPECT_EQ(meta("totaldiscs"), "3");
}

TEST(track_info, unreadable_files_give_empty_information) {
    temp_dir dir;
    write_file(dir / "broken.wav", "this is not a RIFF file");
    auto broken = read_track_info(dir / "broken.wav");
    EXPECT_TRUE(broken.info.meta().empty());
    EXPECT_EQ(broken.info.info_get("bitrate"), nullptr);
    EXPECT_EQ(broken.file_size, 23u);  // its size is still known

    auto missing = read_track_info(dir / "missing.wav");
    EXPECT_TRUE(missing.info.meta().empty());
    EXPECT_FALSE(missing.file_size);

    // A folder does exist, yet it must report no file size, just as the missing path does.
    auto folder = read_track_info(dir.path().string());
    EXPECT_FALSE(folder.file_size);
}

// A download in progress: a large file of zeros under an audio name. TagLib would search it byte
// by byte for a tag; the bounded read gives up after its budget and keeps the size. The files are
// sparse, so they cost no disk.
TEST(track_info, a_large_zero_filled_file_reads_as_one_without_tags) {
    temp_dir dir;
    for (const char* name : {"download.mp3", "download.flac", "download.ogg", "download.ape"}) {
        SCOPED_TRACE(name);
        auto path = dir / name;
        write_file(path);
        // resize_file needs an existing file, hence the write before it; the part it adds reads as
        // zeros.
        std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
        auto t = read_track_info(path);
        EXPECT_TRUE(t.info.meta().empty());
        EXPECT_EQ(t.file_size, std::uint64_t{1} << 30);
    }
}

TEST(track_info, threads_give_the_same_results_in_path_order) {
    temp_dir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 100; ++i) {
        paths.push_back(dir / std::string("t").append(std::to_string(i)).append(".wav"));
        // File i lasts (i + 1) hundredths of a second, so t0 has 0.01 s and t99 has 1 s. A result
        // placed in the wrong slot differs in length as well as in title.
        write_wav(paths.back(), 0.01 * (i + 1));
        tag_wav(paths.back(), {{"title", "song " + std::to_string(i)}});
    }
    auto one = read_track_infos(paths, 1);
    auto many = read_track_infos(paths, 4);
    ASSERT_EQ(one.size(), paths.size());
    ASSERT_EQ(many.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The title is checked against the index as well, because two runs with the same wrong
        // order would still agree with each other.
        EXPECT_STREQ(many[i].info.meta_get_first("title"), ("song " + std::to_string(i)).c_str());
        EXPECT_EQ(serialize_track_info(many[i]), serialize_track_info(one[i]));
    }
}

TEST(track_info, stored_form_round_trips_and_rejects_damage) {
    track_info t;
    t.info.meta_add("artist", "He");
    t.info.meta_add("artist", "She");
    t.info.meta_add("title", "Ünïcode ✓");
    t.info.info_set("bitrate", "320");
    t.info.set_length(179.99);
    // Above 4,294,967,295, so a size cut to 32 bits anywhere on the way would show.
    t.file_size = 123456789012ull;
    auto data = serialize_track_info(t);

    track_info back;
    ASSERT_TRUE(deserialize_track_info(data, back));
    EXPECT_EQ(serialize_track_info(back), data);
    // Exact equality on purpose: the double must survive storing without rounding.
    EXPECT_EQ(back.info.get_length(), 179.99);
    EXPECT_EQ(back.info.meta_get("artist")->size(), 2u);
    EXPECT_EQ(back.file_size, 123456789012ull);

    // Every truncation and a trailing byte are refused, leaving empty information.
    for (std::size_t n = 0; n < data.size(); ++n) {
        // A new record for each length, so what a refused read leaves behind cannot come from an
        // earlier round.
        track_info cut;
        EXPECT_FALSE(deserialize_track_info(std::span(data).first(n), cut)) << n;
        EXPECT_TRUE(cut.info.meta().empty());
    }
    data.push_back(0);
    EXPECT_FALSE(deserialize_track_info(data, back));
}

}  // namespace
}  // namespace pelorine::player
