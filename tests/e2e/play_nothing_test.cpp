// "PLAY" of a path that gives no item, through a real host: whatever played goes on, the playlist
// keeps its entries, and the console says why.

#include <algorithm>
#include <filesystem>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using phone::reply_kind;

class play_nothing_test : public e2e_test {
protected:
    void SetUp() override {
        test_support::write_songs(
            {{r.music / "a.wav", 30, "Alpha", "Song A"}, {r.music / "b.wav", 30, "Beta", "Song B"}});
        test_support::write_file(r.music / "notes.txt", "not audio\n");
        test_support::write_file(r.music / "texts" / "readme.txt", "not audio either\n");
        // On disk a name may hold a backslash; the phone's paths cannot spell it.
        test_support::write_wav(r.music / "back\\slash.wav", 1);
        test_support::write_wav(r.music / "gone.wav", 1);
        start_connected();
    }
    void TearDown() override { stop_if_running(); }

    bool console_says(const std::string& part) const {
        return host->wait_for(
            [&](const std::vector<std::string>& lines) {
                return std::any_of(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return l.find(part) != std::string::npos; });
            },
            milliseconds(10000));
    }
};

TEST_F(play_nothing_test, a_path_without_items_leaves_playback_as_it_was) {
    struct non_item {
        const char* what;
        std::string path;
    };
    const non_item cases[] = {
        {"a listed text file", phone_path(r.music, {"notes.txt"})},
        {"a folder without audio files", phone_path(r.music, {"texts"})},
        {"a file gone since it was listed", phone_path(r.music, {"gone.wav"})},
        {"a name holding a backslash", phone_path(r.music, {"back\\slash.wav"})},
        {"a folder that does not exist", phone_path(r.music, {"nowhere"})},
    };
    // Every case is listed to the phone (or was, for the one that goes): it is a path a phone sends.
    auto list = phone::decode_listing(ask("LIST", reply_kind::listing));
    ASSERT_TRUE(list);
    fs::remove(r.music / "gone.wav");

    tell(with_string("PLAY", phone_path(r.music, {"a.wav"})));
    tell(with_string("LADD", phone_path(r.music, {"b.wav"})));
    ASSERT_EQ(info_until([](auto& i) { return i.playing; }).title, "Alpha - Song A");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        command(with_string("PLAY", c.path));
        EXPECT_TRUE(console_says("PLAY added nothing: " + c.path)) << dump();
        auto now = info();
        EXPECT_TRUE(now.playing);
        EXPECT_EQ(now.title, "Alpha - Song A") << "the last entry must not start";
        EXPECT_EQ(length_reply("PLEN"), 2);
        EXPECT_EQ(playlist().playing_index, 0);
    }
}

// A path that gives items still plays the playlist's last entry.
TEST_F(play_nothing_test, a_path_with_items_still_plays_its_entry) {
    tell(with_string("PLAY", phone_path(r.music, {"a.wav"})));
    ASSERT_EQ(info_until([](auto& i) { return i.playing; }).title, "Alpha - Song A");
    tell(with_string("PLAY", phone_path(r.music, {"b.wav"})));
    EXPECT_EQ(info_until([](auto& i) { return i.title == "Beta - Song B"; }).title, "Beta - Song B");
    EXPECT_EQ(length_reply("PLEN"), 2);
}

}  // namespace
}  // namespace e2e
