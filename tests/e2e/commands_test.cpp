// Every command of the phone through a real host, each one's effect seen through later replies;
// and the link's framing: arguments in one burst with their code, a split code, the "INFO" delay.

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using phone::reply_kind;

class commands_test : public e2e_test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(r.music / "Sub");
        test_support::write_songs({{r.music / "a.wav", 30, "Alpha", "Song A"},
                                   {r.music / "b.wav", 30, "Beta", "Song B"},
                                   {r.music / "Sub" / "c.wav", 3, "Gamma", "Song C"}});
        start_connected();
    }
    void TearDown() override { stop_if_running(); }

    std::string a() const { return phone_path(r.music, {"a.wav"}); }
    std::string b() const { return phone_path(r.music, {"b.wav"}); }
    std::string c() const { return phone_path(r.music, {"Sub", "c.wav"}); }
};

TEST_F(commands_test, CheckVersionAndVolume) {
    EXPECT_EQ(ask("CHCK", reply_kind::check), bytes_of("Y"));
    EXPECT_EQ(ask("VERS", reply_kind::version), (bytes{'V', 'E', 'R', 'S', 'A', 'C', 'K', 0x01, 0x49}));
    // Level set, level read back (the conversion through decibels cuts, it does not round).
    for (auto [set, read] : std::map<int, int>{{255, 255}, {200, 199}, {128, 127}, {64, 63}, {0, 0}}) {
        SCOPED_TRACE(set);
        tell(bytes{'V', 'O', 'L', 'M', static_cast<std::uint8_t>(set)});
        EXPECT_EQ(phone::decode_volume(ask("GVOL", reply_kind::volume)), read);
    }
}

TEST_F(commands_test, ListingsOfTheMusicFolder) {
    auto list = phone::decode_listing(ask("LIST", reply_kind::listing));
    ASSERT_TRUE(list);
    // Enumeration order is the file system's: compare what is there, by full path and kind.
    std::map<std::string, int> kinds;
    for (auto& e : *list) kinds[e.full_path] = e.kind();
    EXPECT_EQ(kinds, (std::map<std::string, int>{
                         {r.music.string(), 1}, {a(), 2}, {b(), 2}, {phone_path(r.music, {"Sub"}), 1}, {c(), 2}}));
    EXPECT_EQ(list->front().code, 0x01);

    auto one_level = phone::decode_listing(ask(with_string("DLST", r.music.string()), reply_kind::listing));
    ASSERT_TRUE(one_level);
    kinds.clear();
    for (auto& e : *one_level) kinds[e.full_path] = e.kind();
    EXPECT_EQ(kinds, (std::map<std::string, int>{
                         {r.music.string(), 1}, {a(), 2}, {b(), 2}, {phone_path(r.music, {"Sub"}), 3}}));

    // A folder the phone may not browse is answered with an empty listing.
    EXPECT_EQ(ask(with_string("DLST", "/etc"), reply_kind::listing),
              (bytes{'L', 'I', 'S', 'T', 'A', 'C', 'K', 0xFF, 0x00}));
}

TEST_F(commands_test, PlaylistCommands) {
    tell(with_string("PLAY", a()));
    auto now = info_until([](auto& i) { return i.playing; });
    EXPECT_EQ(now.title, "Alpha - Song A");
    EXPECT_EQ(now.length_s, 30);
    EXPECT_EQ(length_reply("PLEN"), 1);

    tell(with_string("LADD", b()));
    EXPECT_EQ(length_reply("PLEN"), 2);
    auto list = playlist();
    EXPECT_EQ(list.titles, (strings{"Alpha - Song A", "Beta - Song B"}));
    EXPECT_EQ(list.playing_index, 0);
    EXPECT_EQ(info().title, "Alpha - Song A") << "adding must not change what plays";

    tell(bytes{'S', 'L', 'C', 'T', 0x00, 0x01});
    EXPECT_EQ(info_until([](auto& i) { return i.title == "Beta - Song B"; }).title, "Beta - Song B");
    EXPECT_EQ(playlist().playing_index, 1);

    tell("PREV");
    EXPECT_EQ(info_until([](auto& i) { return i.title == "Alpha - Song A"; }).title, "Alpha - Song A");
    tell("NEXT");
    EXPECT_EQ(info_until([](auto& i) { return i.title == "Beta - Song B"; }).title, "Beta - Song B");

    tell("RMAL");
    EXPECT_EQ(length_reply("PLEN"), 0);
    EXPECT_TRUE(playlist().titles.empty());
}

TEST_F(commands_test, TransportCommands) {
    tell(with_string("PLAY", a()));
    ASSERT_TRUE(info_until([](auto& i) { return i.playing; }).playing);

    tell("PAUS");
    EXPECT_TRUE(info().paused);
    tell("PAUS");
    EXPECT_FALSE(info().paused);
    tell("PAUS");
    tell("STRT");  // resumes when paused
    auto resumed = info();
    EXPECT_TRUE(resumed.playing);
    EXPECT_FALSE(resumed.paused);

    tell(bytes{'S', 'E', 'E', 'K', 0x00, 0x00, 0x00, 0x0A});
    auto at = info().position_s;
    EXPECT_GE(at, 10);
    EXPECT_LT(at, 25);
    tell("FFWD");
    auto forward = info().position_s;
    EXPECT_GE(forward, at + 5);
    tell("RWND");
    auto back = info().position_s;
    EXPECT_LT(back, forward);
    EXPECT_GE(back, forward - 5);

    tell("STOP");
    EXPECT_EQ(info_until([](auto& i) { return !i.playing; }).playing, false);
    tell("STRT");  // plays when stopped
    EXPECT_TRUE(info_until([](auto& i) { return i.playing; }).playing);
    tell("FADE");
    EXPECT_FALSE(info_until([](auto& i) { return !i.playing; }).playing);
}

TEST_F(commands_test, StopAfterTheCurrentTrack) {
    // c (3 s) plays with a after it in the playlist; without the option a would follow.
    tell(with_string("PLAY", c()));
    tell(with_string("LADD", a()));
    ASSERT_EQ(info_until([](auto& i) { return i.playing; }).title, "Gamma - Song C");
    tell("STEN");
    auto after = info_until([](auto& i) { return !i.playing || i.title != "Gamma - Song C"; });
    EXPECT_FALSE(after.playing) << "went on with " << after.title;
    EXPECT_EQ(length_reply("PLEN"), 2);
}

TEST_F(commands_test, OrderModesAndTrackDetails) {
    tell(with_string("PLAY", a()));
    ASSERT_TRUE(info_until([](auto& i) { return i.playing; }).playing);

    tell(bytes{'S', 'H', 'F', 'L', 0x01});
    auto i = info();
    EXPECT_TRUE(i.shuffle);
    EXPECT_FALSE(i.repeat);
    // Shuffle and repeat share the one playback order.
    tell(bytes{'R', 'E', 'P', 'T', 0x01});
    i = info();
    EXPECT_FALSE(i.shuffle);
    EXPECT_TRUE(i.repeat);
    tell(bytes{'S', 'H', 'F', 'L', 0x01});
    tell(bytes{'S', 'H', 'F', 'L', 0x02});  // only 1 means on
    i = info();
    EXPECT_FALSE(i.shuffle);
    EXPECT_FALSE(i.repeat);
    tell(bytes{'R', 'E', 'P', 'T', 0x01});
    tell(bytes{'R', 'E', 'P', 'T', 0x00});
    EXPECT_FALSE(info().repeat);

    auto terminated = ask("INF2", reply_kind::info2);
    auto decoded = phone::decode_info(terminated, true);
    ASSERT_TRUE(decoded) << phone::to_hex(terminated);
    EXPECT_EQ(decoded->title, "Alpha - Song A");
    EXPECT_EQ(terminated.back(), 0x00);

    auto details = phone::decode_details(ask("DINF", reply_kind::details));
    ASSERT_TRUE(details);
    EXPECT_EQ(details->bitrate, 128);  // 8000 16-bit samples a second
    EXPECT_EQ(details->detail_2, 1337);
    EXPECT_EQ(details->detail_3, 2);

    auto size = phone::decode_file_info(ask(with_string("FINF", "anything"), reply_kind::file_info));
    EXPECT_EQ(size, std::filesystem::file_size(r.music / "a.wav"));
}

TEST_F(commands_test, ArgumentsInOneBurstWithTheirCode) {
    // Code, argument and the next command in one write: the argument is read by its command, and
    // the next code starts right after it.
    bytes burst{'V', 'O', 'L', 'M', 200};
    auto play = with_string("PLAY", b());
    burst.insert(burst.end(), play.begin(), play.end());
    burst.insert(burst.end(), {'G', 'V', 'O', 'L'});
    EXPECT_EQ(phone::decode_volume(ask(burst, reply_kind::volume)), 199);
    EXPECT_EQ(info_until([](auto& i) { return i.playing; }).title, "Beta - Song B");
}

TEST_F(commands_test, CodeSplitByAPauseIsDropped) {
    // Far longer than the 100 ms gap that ends a read, so that a busy machine cannot join the halves.
    tell("CH");
    std::this_thread::sleep_for(milliseconds(500));
    tell("CK");
    std::this_thread::sleep_for(milliseconds(500));
    tell("CHCK");
    // Exactly one "Y": the split code was not answered, and its halves did not form a code with
    // anything after them.
    EXPECT_EQ(r.phone.read_until_quiet(milliseconds(1500), milliseconds(10000)), bytes_of("Y"));
}

TEST_F(commands_test, InfoIsAnsweredNoSoonerThan300Ms) {
    for (int round = 0; round < 3; ++round) {
        auto sent = std::chrono::steady_clock::now();
        tell("INFO");
        phone::reply_timeouts t;
        t.reply = std::chrono::seconds(10);
        t.quiet = milliseconds(1);
        auto reply = r.phone.read_reply(reply_kind::info, t);
        auto took = std::chrono::steady_clock::now() - sent;
        ASSERT_TRUE(reply);
        EXPECT_GE(took, milliseconds(300));
        std::this_thread::sleep_for(milliseconds(150));
    }
}

}  // namespace
}  // namespace e2e
