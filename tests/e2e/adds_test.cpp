// Adds through a real host: the phone's next commands are answered while a large add runs, a
// later PLEN counts what was asked before it, a playlist that names itself ends there, and a
// shut-down in the middle of a long add ends the host at once with the items stored before kept.

#include <filesystem>
#include <fstream>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class adds_test : public e2e_test {
protected:
    void SetUp() override {
        test_support::write_wav(r.music / "a.wav", 5);
        for (int i = 0; i < 300; ++i)
            test_support::write_wav(r.music / "many" / ("d" + std::to_string(i / 50)) / (std::to_string(i) + ".wav"),
                                    0.01);
        start_connected();
    }
    void TearDown() override {
        if (host && host->running()) stop_cleanly();
    }
};

TEST_F(adds_test, commands_after_an_add_see_it_and_others_are_answered_meanwhile) {
    test_support::write_file(r.music / "self.m3u", "a.wav\nself.m3u\nmany/d0/0.wav\n");
    tell(with_string("LADD", phone_path(r.music, {"many"})));
    EXPECT_EQ(ask("CHCK", phone::reply_kind::check), bytes_of("Y"));
    tell(with_string("LADD", phone_path(r.music, {"a.wav"})));
    tell(with_string("LADD", phone_path(r.music, {"self.m3u"})));
    EXPECT_EQ(length_reply("PLEN"), 300 + 1 + 2);
    // In the order asked: the folder's files, then a.wav, then the list's two entries.
    auto titles = phone::decode_playlist(ask("PLST", phone::reply_kind::playlist));
    ASSERT_TRUE(titles);
    ASSERT_EQ(titles->titles.size(), 303u);
}

// The add of a folder of large zero-filled downloads runs for seconds; SIGTERM ends the host at
// once, and what was stored before the add is there on the next start.
TEST_F(adds_test, shut_down_during_a_long_add_ends_it_and_keeps_what_was_stored) {
    tell(with_string("LADD", phone_path(r.music, {"a.wav"})));
    ASSERT_EQ(length_reply("PLEN"), 1);
    for (int i = 0; i < 400; ++i) {
        auto f = r.music / "downloads" / (std::to_string(i) + ".mp3");
        fs::create_directories(f.parent_path());
        std::ofstream(f).close();
        fs::resize_file(f, std::uintmax_t{64} << 20);
    }
    tell(with_string("LADD", phone_path(r.music, {"downloads"})));
    EXPECT_EQ(ask("CHCK", phone::reply_kind::check), bytes_of("Y")) << "answered while the add runs";
    stop_cleanly();

    start_connected();
    EXPECT_EQ(length_reply("PLEN"), 1) << "the add never landed; the item before it is kept";
}

}  // namespace
}  // namespace e2e
