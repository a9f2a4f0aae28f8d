// Items of one kind of file hold one list of technical fields between them, and a change made to
// one item's fields stays that item's own.

#include "player/embedded/shared_fields.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "player/embedded/track_info.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace pelorine::player {
namespace {

TEST(shared_fields, files_of_one_kind_share_their_fields_and_others_do_not) {
    test_support::temp_dir dir;
    struct file {
        const char* name;
        int rate;
        int channels;
    };
    const file files[] = {{"a.wav", 8000, 1}, {"b.wav", 8000, 1}, {"c.wav", 16000, 1}, {"d.wav", 8000, 2}};
    std::vector<track_info> infos;
    for (const file& f : files) {
        const std::string path = std::filesystem::path(dir / f.name).string();
        test_support::write_wav(path, 0.1, f.rate, f.channels);
        test_support::tag_wav(path, {{"title", f.name}});
        infos.push_back(read_track_info(path));
    }
    // Read one by one and again from their stored form: the same sharing either way.
    std::vector<track_info> loaded(infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i)
        ASSERT_TRUE(deserialize_track_info(serialize_track_info(infos[i]), loaded[i]));
    for (const auto* set : {&infos, &loaded}) {
        const auto& v = *set;
        ASSERT_NE(v[0].info.shared_info(), nullptr);
        EXPECT_EQ(v[0].info.shared_info(), v[1].info.shared_info());  // same rate and channels: one list
        EXPECT_NE(v[0].info.shared_info(), v[2].info.shared_info());
        EXPECT_NE(v[0].info.shared_info(), v[3].info.shared_info());
        EXPECT_STREQ(v[2].info.info_get("samplerate"), "16000");
        EXPECT_STREQ(v[3].info.info_get("channels"), "2");
    }
    EXPECT_EQ(infos[0].info.shared_info(), loaded[1].info.shared_info());

    // A change to a shared list is one item's own.
    infos[1].info.info_set("codec", "Changed");
    EXPECT_STREQ(infos[1].info.info_get("codec"), "Changed");
    EXPECT_STREQ(infos[0].info.info_get("codec"), "PCM");
    EXPECT_STREQ(loaded[1].info.info_get("codec"), "PCM");
    host::file_info copy = infos[0].info;
    copy.reset();
    EXPECT_EQ(copy.info_get("codec"), nullptr);
    EXPECT_STREQ(infos[0].info.info_get("codec"), "PCM");
}

}  // namespace
}  // namespace pelorine::player
