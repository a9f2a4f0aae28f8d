// The phone driving a real MPD through a real host: every phone command once with its effect seen
// with mpc, changes made with mpc seen by the phone, and MPD going away and coming back.

#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/backends/mpd_server.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using backends::mpd_server;
using phone::reply_kind;

class mpd_backend_test : public e2e_test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(r.music / "Sub");
        test_support::write_songs({{r.music / "a.wav", 30, "Alpha", "Song A"},
                                   {r.music / "b.wav", 30, "Beta", "Song B"},
                                   {r.music / "Sub" / "c.wav", 2, "Gamma", "Song C"},
                                   {r.music / "Sub" / "d.wav", 30, "Delta", "Song D"},
                                   {outside.path() / "e.wav", 30, "Epsilon", "Song E"}},
                                  test_support::song_tags::id3);
        ASSERT_TRUE(mpd.start()) << "mpd did not start:\n" << mpd.log();
        start_mpd_host();
    }
    void TearDown() override { stop_if_running(); }

    void start_mpd_host(strings extra = {}) {
        // The phone may browse a folder outside MPD's music directory too.
        strings args{"--player",   "mpd",   "--mpd",
                     mpd.socket(), "--set", "music_directory=" + r.music.string() + ";" + outside.path().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        start_connected(args);
        ASSERT_TRUE(host->wait_for_line(
            "Connected to MPD at " + mpd.socket() + " (music directory " + r.music.string() + ")", start_limit))
            << dump();
    }

    std::string a() const { return phone_path(r.music, {"a.wav"}); }
    std::string b() const { return phone_path(r.music, {"b.wav"}); }
    std::string c() const { return phone_path(r.music, {"Sub", "c.wav"}); }

    std::string status(const std::string& format) { return mpd.mpc({"status", format}); }
    /// playing, paused or stopped (mpc's %state% says "paused" for a stopped MPD too).
    std::string state() { return backends::state_of(mpd.mpc({"status"})); }

    test_support::temp_dir outside{"outside"};
    mpd_server mpd{r.dir.path() / "mpd", r.music};
};

TEST_F(mpd_backend_test, TransportCommandsReachMpd) {
    command(with_string("PLAY", a()));
    EXPECT_EQ(mpd.status_until("%songpos%", [](auto& s) { return s == "1"; }), "1");
    EXPECT_EQ(state(), "playing");
    EXPECT_EQ(mpd.mpc({"current", "-f", "%artist% - %title%"}), "Alpha - Song A");
    auto now = info();
    EXPECT_TRUE(now.playing);
    EXPECT_EQ(now.title, "Alpha - Song A");
    EXPECT_EQ(now.length_s, 30);
    EXPECT_EQ(terminated_info().title, "Alpha - Song A");
    // The bitrate is MPD's own figure for what it plays, and MPD gives none for PCM.
    EXPECT_EQ(details().bitrate, 0);

    command("PAUS");
    EXPECT_EQ(state(), "paused");
    EXPECT_TRUE(info().paused);
    command("PAUS");
    EXPECT_EQ(state(), "playing");
    command("PAUS");
    command("STRT");  // resumes when paused
    EXPECT_EQ(state(), "playing");

    command(bytes{'S', 'E', 'E', 'K', 0x00, 0x00, 0x00, 0x0A});
    EXPECT_GE(info().position_s, 10);
    auto seconds = [&] {
        auto t = status("%currenttime%");  // m:ss
        return std::stoi(t.substr(0, t.find(':'))) * 60 + std::stoi(t.substr(t.find(':') + 1));
    };
    int at = seconds();
    EXPECT_GE(at, 10);
    EXPECT_LT(at, 25);
    command("FFWD");
    int forward = seconds();
    EXPECT_GE(forward, at + 5);
    command("RWND");
    EXPECT_LT(seconds(), forward);

    command("STOP");
    EXPECT_EQ(state(), "stopped");
    EXPECT_FALSE(info().playing);
    command("STRT");  // plays when stopped
    EXPECT_EQ(state(), "playing");
    command("FADE");
    EXPECT_EQ(info_until([](auto& i) { return !i.playing; }).playing, false);
    EXPECT_NE(state(), "playing");
}

TEST_F(mpd_backend_test, VolumeOrdersAndStopAfterCurrent) {
    // A level the phone sets reads back as that level; MPD gets the matching percentage.
    for (auto [set, read, percent] :
         std::vector<std::tuple<int, int, std::string>>{{255, 255, "100%"}, {200, 199, " 43%"}, {64, 63, "  6%"}}) {
        SCOPED_TRACE(set);
        command(bytes{'V', 'O', 'L', 'M', static_cast<std::uint8_t>(set)});
        EXPECT_EQ(phone::decode_volume(ask("GVOL", reply_kind::volume)), read);
        EXPECT_EQ(status("%volume%"), percent);
    }

    command(bytes{'S', 'H', 'F', 'L', 0x01});
    EXPECT_EQ(status("%random% %repeat% %single%"), "on off off");
    EXPECT_TRUE(info().shuffle);
    command(bytes{'R', 'E', 'P', 'T', 0x01});
    EXPECT_EQ(status("%random% %repeat% %single%"), "off on off");
    auto i = info();
    EXPECT_FALSE(i.shuffle);
    EXPECT_TRUE(i.repeat);
    command(bytes{'R', 'E', 'P', 'T', 0x00});
    EXPECT_EQ(status("%random% %repeat% %single%"), "off off off");

    // c (2 s) plays with a after it; stop after current is MPD's single oneshot.
    command(with_string("PLAY", c()));
    command(with_string("LADD", a()));
    ASSERT_EQ(info_until([](auto& i) { return i.playing; }).title, "Gamma - Song C");
    command("STEN");
    EXPECT_NE(mpd.mpc({"status"}).find("single: once"), std::string::npos) << mpd.mpc({"status"});
    // At the end of the song MPD goes no further (it pauses on the next song, or stops).
    EXPECT_NE(backends::state_of(mpd.status_until("", [](auto& s) { return backends::state_of(s) != "playing"; })),
              "playing");
    auto after = info();
    EXPECT_TRUE(!after.playing || after.paused);
    EXPECT_EQ(length_reply("PLEN"), 2);
}

TEST_F(mpd_backend_test, TheQueueIsThePlaylist) {
    command(with_string("PLAY", a()));
    command(with_string("LADD", b()));
    EXPECT_EQ(mpd.mpc({"playlist", "-f", "%file%"}), "a.wav\nb.wav");
    EXPECT_EQ(length_reply("PLEN"), 2);
    auto list = playlist();
    EXPECT_EQ(list.titles, (strings{"Alpha - Song A", "Beta - Song B"}));
    EXPECT_EQ(list.playing_index, 0);

    command(bytes{'S', 'L', 'C', 'T', 0x00, 0x01});
    EXPECT_EQ(mpd.mpc({"current", "-f", "%file%"}), "b.wav");
    EXPECT_EQ(playlist().playing_index, 1);
    command("PREV");
    EXPECT_EQ(mpd.mpc({"current", "-f", "%file%"}), "a.wav");
    command("NEXT");
    EXPECT_EQ(mpd.mpc({"current", "-f", "%file%"}), "b.wav");

    // A folder is every song under it; a file outside the music folder goes over the local
    // socket as a file:// item.
    command(with_string("LADD", phone_path(r.music, {"Sub"})));
    command(with_string("LADD", phone_path(outside.path(), {"e.wav"})));
    EXPECT_EQ(mpd.mpc({"playlist", "-f", "%file%"}),
              "a.wav\nb.wav\nSub/c.wav\nSub/d.wav\n" + (outside.path() / "e.wav").string());
    EXPECT_EQ(playlist().titles.back(), "Epsilon - Song E");

    command("RMAL");
    EXPECT_EQ(mpd.mpc({"playlist"}), "");
    EXPECT_EQ(length_reply("PLEN"), 0);
    EXPECT_TRUE(playlist().titles.empty());
}

TEST_F(mpd_backend_test, TheWebMovesQueueItemsWithMpdsOwnCalls) {
    command(with_string("PLAY", a()));
    command(with_string("LADD", b()));
    command(with_string("LADD", phone_path(r.music, {"Sub"})));
    ASSERT_EQ(mpd.mpc({"playlist", "-f", "%file%"}), "a.wav\nb.wav\nSub/c.wav\nSub/d.wav");
    // Again with its web interface; MPD keeps its queue.
    stop_if_running();
    start_mpd_host({"--http", "127.0.0.1:0"});
    auto web = host->wait_for_web_interface(start_limit);
    ASSERT_TRUE(web);
    httplib::Client client("127.0.0.1", web->port);
    client.set_bearer_token_auth(web->token);
    client.set_read_timeout(std::chrono::seconds(30));

    // The queue is the one playlist: no new, renamed or removed playlists are offered, moves are.
    auto lists = client.Get("/api/playlists");
    ASSERT_TRUE(lists);
    EXPECT_EQ(nlohmann::json::parse(lists->body)["can"],
              (nlohmann::json{{"create", false}, {"rename", false}, {"remove", false}, {"move", true}}));

    struct row {
        const char* name;
        const char* body;
        const char* queue;
    };
    for (auto r :
         {row{"the playing song to the end", R"({"from": [0], "to": 3})", "b.wav\nSub/c.wav\nSub/d.wav\na.wav"},
          row{"two apart to the top", R"({"from": [3, 1], "to": 0})", "Sub/c.wav\na.wav\nb.wav\nSub/d.wav"},
          row{"two together one down", R"({"from": [1, 2], "to": 2})", "Sub/c.wav\nSub/d.wav\na.wav\nb.wav"}}) {
        SCOPED_TRACE(r.name);
        auto res = client.Post("/api/playlists/0/items/move", r.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(mpd.mpc({"playlist", "-f", "%file%"}), r.queue);
    }
    // The playing song stayed the playing one wherever it went.
    EXPECT_EQ(mpd.mpc({"current", "-f", "%file%"}), "a.wav");
    EXPECT_EQ(status("%songpos%"), "3");
}

TEST_F(mpd_backend_test, ChangesMadeWithMpcReachThePhone) {
    mpd.mpc({"add", "a.wav"});
    mpd.mpc({"add", "b.wav"});
    mpd.mpc({"play", "2"});
    auto now = info_until([](auto& i) { return i.title == "Beta - Song B"; });
    EXPECT_TRUE(now.playing);
    EXPECT_EQ(now.title, "Beta - Song B");
    EXPECT_EQ(playlist().playing_index, 1);

    mpd.mpc({"pause"});
    EXPECT_TRUE(info_until([](auto& i) { return i.paused; }).paused);
    mpd.mpc({"random", "on"});
    EXPECT_TRUE(info_until([](auto& i) { return i.shuffle; }).shuffle);
    mpd.mpc({"random", "off"});
    mpd.mpc({"repeat", "on"});
    EXPECT_TRUE(info_until([](auto& i) { return i.repeat && !i.shuffle; }).repeat);
    mpd.mpc({"volume", "46"});
    // 46 % is -20 dB on the host's scale: level 204 of 255 (the conversion cuts).
    auto volume = [&] { return phone::decode_volume(ask("GVOL", reply_kind::volume)); };
    for (int tries = 0; tries < 50 && volume() == 255; ++tries) info();
    EXPECT_EQ(volume(), 203);
    mpd.mpc({"del", "1"});
    EXPECT_EQ(playlist().titles, strings{"Beta - Song B"});
}

TEST_F(mpd_backend_test, MpdGoingAwayAndComingBack) {
    command(with_string("PLAY", a()));
    ASSERT_TRUE(info_until([](auto& i) { return i.playing; }).playing);
    mpd.stop();
    ASSERT_TRUE(host->wait_for(
        [](auto& lines) {
            for (auto& l : lines)
                if (l.find("Lost MPD at ") != std::string::npos) return true;
            return false;
        },
        start_limit))
        << dump();
    // An empty, stopped player; commands do nothing.
    expect_no_player();
    command("NEXT");
    command(with_string("LADD", b()));
    EXPECT_TRUE(playlist().titles.empty());

    ASSERT_TRUE(mpd.start()) << mpd.log();
    ASSERT_TRUE(host->wait_for_line(
        "Connected to MPD at " + mpd.socket() + " (music directory " + r.music.string() + ")", start_limit, 2))
        << dump();
    // MPD kept its queue in its state file.
    EXPECT_EQ(playlist().titles, strings{"Alpha - Song A"});
    command(with_string("LADD", b()));
    EXPECT_EQ(mpd.mpc({"playlist", "-f", "%file%"}), "a.wav\nb.wav");
}

/// Playlist files are loaded as MPD loads them: one inside the music directory by its URI, one
/// outside it over the local socket by its path; their entries land in order, the rest stays.
TEST_F(mpd_backend_test, PlaylistFilesAreLoaded) {
    struct row {
        std::filesystem::path file;
        std::string text;
        std::string entries;  // as `mpc playlist -f %file%` shows them after a.wav
    };
    const auto out = outside.path().string();
    std::vector<row> rows{
        {r.music / "list.m3u", "#EXTM3U\nSub/c.wav\nb.wav\n", "Sub/c.wav\nb.wav"},
        {r.music / "Sub" / "list.PLS", "[playlist]\nFile1=d.wav\nFile2=c.wav\nNumberOfEntries=2\n",
         "Sub/d.wav\nSub/c.wav"},
        {outside.path() / "out.m3u8", out + "/e.wav\n", out + "/e.wav"},
    };
    for (const auto& rw : rows) {
        SCOPED_TRACE(rw.file.string());
        std::ofstream(rw.file) << rw.text;
    }
    ASSERT_EQ(mpd.mpc({"update", "--wait"}).find("error"), std::string::npos);
    for (const auto& rw : rows) {
        SCOPED_TRACE(rw.file.string());
        mpd.mpc({"clear"});
        mpd.mpc({"add", "a.wav"});
        auto relative =
            std::filesystem::relative(rw.file, rw.file.string().starts_with(out) ? outside.path() : r.music);
        std::vector<std::string> names;
        for (const auto& part : relative) names.push_back(part.string());
        std::string path = rw.file.string().starts_with(out) ? outside.path().string() : r.music.string();
        for (const auto& n : names) path += "\\" + n;
        command(with_string("LADD", path));
        EXPECT_EQ(mpd.mpc({"playlist", "-f", "%file%"}), "a.wav\n" + rw.entries);
        EXPECT_EQ(length_reply("PLEN"),
                  1 + static_cast<int>(std::count(rw.entries.begin(), rw.entries.end(), '\n')) + 1);
        for (auto& l : host->lines()) EXPECT_EQ(l.find("No such directory"), std::string::npos) << l;
    }
}

/// A password for MPD, given in MPD_HOST as mpc takes it, opens MPD's commands and never shows.
TEST(mpd_password, IsSentAndNeverShown) {
    rig r;
    test_support::write_wav(r.music / "a.wav", 30);
    mpd_server mpd(r.dir.path() / "mpd", r.music, 0,
                   "password \"s3cret-word@read,add,control,admin\"\ndefault_permissions \"\"\n");
    mpd.set_mpc_password("s3cret-word");
    ASSERT_TRUE(mpd.start()) << mpd.log();
    auto args = r.host_args();
    args.insert(args.end(), {"--player", "mpd"});
    ::setenv("MPD_HOST", ("s3cret-word@" + mpd.socket()).c_str(), 1);
    host_process host(args);
    ::unsetenv("MPD_HOST");
    ASSERT_TRUE(host.wait_for_line(
        "Connected to MPD at " + mpd.socket() + " (music directory " + r.music.string() + ")", start_limit));
    ASSERT_TRUE(r.phone.wait_for_peer(start_limit));
    ASSERT_TRUE(r.phone.write_all(with_string("PLAY", phone_path(r.music, {"a.wav"}))));
    std::string error;
    ASSERT_TRUE(round_trip(r.phone, bytes_of("CHCK"), phone::reply_kind::check, error)) << error;
    EXPECT_EQ(mpd.mpc({"playlist", "-f", "%file%"}), "a.wav");
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait_exit(start_limit), 0);
    for (const auto& line : host.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

/// Over TCP MPD cannot be asked for its music directory and takes no file:// items: the directory
/// comes from --mpd-music-directory, and a file outside it is refused with a console line.
class mpd_over_tcp_test : public e2e_test {
protected:
    void SetUp() override {
        test_support::write_wav(r.music / "a.wav", 30);
        test_support::tag_wav_id3(r.music / "a.wav", {{"ARTIST", "Alpha"}, {"TITLE", "Song A"}});
        test_support::write_wav(outside.path() / "e.wav", 30);
        ASSERT_TRUE(mpd.start()) << mpd.log();
        start_connected({"--player", "mpd", "--mpd", "127.0.0.1:" + std::to_string(port), "--mpd-music-directory",
                         r.music.string(), "--set",
                         "music_directory=" + r.music.string() + ";" + outside.path().string()});
        ASSERT_TRUE(host->wait_for_line(
            "Connected to MPD at 127.0.0.1:" + std::to_string(port) + " (music directory " + r.music.string() + ")",
            start_limit))
            << dump();
    }
    void TearDown() override { stop_if_running(); }

    test_support::temp_dir outside{"outside"};
    unsigned port = backends::free_port();
    mpd_server mpd{r.dir.path() / "mpd", r.music, port};
};

TEST_F(mpd_over_tcp_test, FilesOutsideTheMusicDirectoryAreRefused) {
    tell(with_string("LADD", phone_path(r.music, {"a.wav"})));
    tell(with_string("LADD", phone_path(outside.path(), {"e.wav"})));
    ASSERT_TRUE(host->wait_for_line("ERROR : MPD at 127.0.0.1:" + std::to_string(port) +
                                        " takes no file outside its music directory over TCP: " +
                                        (outside.path() / "e.wav").string() + " was not added",
                                    start_limit))
        << dump();
    EXPECT_EQ(mpd.mpc({"playlist", "-f", "%file%"}), "a.wav");
    EXPECT_EQ(length_reply("PLEN"), 1);
}

}  // namespace
}  // namespace e2e
