// The phone driving a real MPRIS player (mpv with mpv-mpris) through a real host on a private
// session bus: every phone command once with its effect seen with playerctl, changes made with
// playerctl seen by the phone, and the player going away and coming back.

#include <httplib.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/backends/mpris_player.h"
#include "tests/dbus/private_bus.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/art_files.h"

namespace e2e {
namespace {

using backends::mpv_player;
using phone::reply_kind;

class mpris_backend_test : public e2e_test {
protected:
    void SetUp() override {
        test_support::write_songs({{r.music / "a.wav", 60, "Alpha", "Song A"},
                                   {r.music / "b.wav", 60, "Beta", "Song B"},
                                   {r.music / "c.wav", 60, "Gamma", "Song C"}});
        // The host and the players find the private bus as their session bus.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        start_player();
        start_connected({"--player", "mpris", "--mpris", "mpv"});
        ASSERT_TRUE(host->wait_for_line("Following the MPRIS player org.mpris.MediaPlayer2.mpv", start_limit))
            << dump();
    }
    void TearDown() override {
        stop_if_running();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    void start_player() {
        player = std::make_unique<mpv_player>(
            bus.address(), std::vector<std::string>{(r.music / "a.wav").string(), (r.music / "b.wav").string()});
        ASSERT_TRUE(player->wait_ready()) << "mpv did not come up on the bus";
    }

    std::string playerctl(const std::vector<std::string>& args) { return backends::playerctl(bus.address(), args); }
    std::string until(const std::vector<std::string>& args, const std::function<bool(const std::string&)>& done) {
        return backends::playerctl_until(bus.address(), args, done);
    }
    std::string until_is(const std::vector<std::string>& args, const std::string& value) {
        return until(args, [&](const std::string& l) { return l == value; });
    }
    /// The player's position in seconds, once it is at least `at_least` (or the last one read).
    double position_from(double at_least) {
        double p = -1;
        for (int i = 0; i < 100 && p < at_least; ++i) {
            p = std::stod("0" + playerctl({"position"}));
            if (p < at_least) info();  // a round trip to the host: the look is paced by real work
        }
        return p;
    }

    std::string url(const char* name) { return "file://" + (r.music / name).string(); }

    dbus_tests::private_bus bus;
    std::unique_ptr<mpv_player> player;
};

TEST_F(mpris_backend_test, TheWebShowsPathsAndOffersOnlyWhatThePlayerDoes) {
    // A name that a file URL escapes, played by a player of its own.
    const auto spaced = r.music / "Late Night" / "Café 100%.wav";
    test_support::write_songs({{spaced, 60, "Delta", "Song D"}});
    stop_if_running();
    player.reset();
    player = std::make_unique<mpv_player>(bus.address(), std::vector<std::string>{spaced.string()});
    ASSERT_TRUE(player->wait_ready());
    start_connected({"--player", "mpris", "--mpris", "mpv", "--http", "127.0.0.1:0"});
    ASSERT_TRUE(host->wait_for_line("Following the MPRIS player org.mpris.MediaPlayer2.mpv", start_limit)) << dump();
    info_until([](auto& i) { return i.playing && !i.title.empty(); });
    auto web = host->wait_for_web_interface(start_limit);
    ASSERT_TRUE(web);
    httplib::Client client("127.0.0.1", web->port);
    client.set_bearer_token_auth(web->token);
    client.set_read_timeout(std::chrono::seconds(30));

    auto now = client.Get("/api/player");
    ASSERT_TRUE(now);
    EXPECT_EQ(nlohmann::json::parse(now->body)["path"], spaced.string()) << "the path, not the percent-encoded URL";
    // The tab names the player as it names itself (its Identity), not by its bus name.
    const auto identity = backends::mpris_identity(bus.address(), "org.mpris.MediaPlayer2.mpv");
    ASSERT_FALSE(identity.empty());
    ASSERT_NE(identity, "org.mpris.MediaPlayer2.mpv");
    // The host asks for it behind following the player: looked at until it has the answer.
    auto lists = client.Get("/api/playlists");
    for (int i = 0; i < 200 && lists && nlohmann::json::parse(lists->body)["playlists"][0]["name"] != identity; ++i)
        lists = client.Get("/api/playlists");
    ASSERT_TRUE(lists);
    EXPECT_EQ(nlohmann::json::parse(lists->body)["playlists"][0]["name"], identity);
    EXPECT_EQ(nlohmann::json::parse(lists->body)["can"],
              (nlohmann::json{{"create", false}, {"rename", false}, {"remove", false}, {"move", false}}));
    auto moved = client.Post("/api/playlists/0/items/move", R"({"from": [0], "to": 0})", "application/json");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 409) << moved->body;
}

// The followed player's own picture (mpv-mpris names a cover file of the track's folder, by names
// that the host's own reader does not look for) is the one the web gives.
TEST_F(mpris_backend_test, TheWebGivesThePlayersOwnPicture) {
    const auto track = r.music / "Art" / "d.wav";
    test_support::write_songs({{track, 60, "Delta", "Song D"}});
    const auto picture = test_support::jpeg_picture(120, 120, 0x8844cc);
    test_support::write_file(r.music / "Art" / "AlbumArt.jpg", picture);
    stop_if_running();
    player.reset();
    player = std::make_unique<mpv_player>(bus.address(), std::vector<std::string>{track.string()});
    ASSERT_TRUE(player->wait_ready());
    start_connected({"--player", "mpris", "--mpris", "mpv", "--http", "127.0.0.1:0"});
    ASSERT_TRUE(host->wait_for_line("Following the MPRIS player org.mpris.MediaPlayer2.mpv", start_limit)) << dump();
    ASSERT_EQ(until({"metadata", "mpris:artUrl"}, [](const std::string& l) { return !l.empty(); }),
              "file://" + (r.music / "Art" / "AlbumArt.jpg").string());
    info_until([](auto& i) { return i.playing && !i.title.empty(); });
    auto web = host->wait_for_web_interface(start_limit);
    ASSERT_TRUE(web);
    httplib::Client client("127.0.0.1", web->port);
    client.set_bearer_token_auth(web->token);
    client.set_read_timeout(std::chrono::seconds(30));
    auto art = client.Get("/api/player/art");
    ASSERT_TRUE(art);
    EXPECT_EQ(art->status, 200) << art->body;
    EXPECT_EQ(art->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(art->body, picture);
}

TEST_F(mpris_backend_test, PhoneCommandsReachThePlayer) {
    auto now = info_until([](auto& i) { return i.playing && !i.title.empty(); });
    EXPECT_EQ(now.title, "Alpha - Song A");
    EXPECT_EQ(now.length_s, 60);
    EXPECT_EQ(length_reply("PLEN"), 1);
    EXPECT_EQ(terminated_info().title, "Alpha - Song A");
    // MPRIS tells no bitrate.
    EXPECT_EQ(details().bitrate, 0);

    command("PAUS");
    EXPECT_EQ(until_is({"status"}, "Paused"), "Paused");
    EXPECT_TRUE(info().paused);
    command("PAUS");
    EXPECT_EQ(until_is({"status"}, "Playing"), "Playing");
    command("PAUS");
    command("STRT");  // resumes when paused
    EXPECT_EQ(until_is({"status"}, "Playing"), "Playing");

    command(bytes{'S', 'E', 'E', 'K', 0x00, 0x00, 0x00, 0x0A});
    EXPECT_GE(position_from(10), 10);
    EXPECT_GE(info().position_s, 10);
    command("FFWD");
    double forward = position_from(15);
    EXPECT_GE(forward, 15);
    command("RWND");
    EXPECT_LT(std::stod("0" + playerctl({"position"})), forward);

    command("NEXT");
    EXPECT_EQ(until_is({"metadata", "xesam:url"}, url("b.wav")), url("b.wav"));
    EXPECT_EQ(info_until([](auto& i) { return i.title == "Beta - Song B"; }).title, "Beta - Song B");
    command("PREV");
    EXPECT_EQ(until_is({"metadata", "xesam:url"}, url("a.wav")), url("a.wav"));

    command(bytes{'V', 'O', 'L', 'M', 200});
    EXPECT_EQ(phone::decode_volume(ask("GVOL", reply_kind::volume)), 199);
    EXPECT_NEAR(std::stod(until({"volume"}, [](auto& l) { return std::stod("0" + l) < 0.9; })), 0.43, 0.01);

    command(bytes{'R', 'E', 'P', 'T', 0x01});
    EXPECT_EQ(until_is({"loop"}, "Playlist"), "Playlist");
    EXPECT_TRUE(info().repeat);
    command(bytes{'R', 'E', 'P', 'T', 0x00});
    EXPECT_EQ(until_is({"loop"}, "None"), "None");

    // An add opens the file in the player: the one-item playlist is then that file.
    command(with_string("LADD", phone_path(r.music, {"c.wav"})));
    EXPECT_EQ(until_is({"metadata", "xesam:url"}, url("c.wav")), url("c.wav"));
    EXPECT_EQ(info_until([](auto& i) { return i.title == "Gamma - Song C"; }).title, "Gamma - Song C");
    auto list = phone::decode_playlist(ask("PLST", reply_kind::playlist));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->titles, strings{"Gamma - Song C"});
    EXPECT_EQ(list->playing_index, 0);

    command("STOP");
    EXPECT_EQ(until_is({"status"}, "Stopped"), "Stopped");
    EXPECT_FALSE(info().playing);
}

/// A command the player does not carry out (Play with nothing loaded) leaves the phone's view where
/// the player is: after STOP mpv has nothing to play, and each way of asking it to play again keeps
/// INF2 saying what `playerctl status` says.
TEST_F(mpris_backend_test, ThePlayStateIsThePlayersAfterACommandItDoesNotCarryOut) {
    ASSERT_TRUE(info_until([](auto& i) { return i.playing; }).playing);
    for (const char* play : {"STRT", "PAUS", "STRT"}) {
        SCOPED_TRACE(play);
        command("STOP");
        ASSERT_EQ(until_is({"status"}, "Stopped"), "Stopped");
        command(play);
        EXPECT_FALSE(info_until([](auto& i) { return !i.playing; }).playing) << dump();
        EXPECT_EQ(playerctl({"status"}), "Stopped");
        EXPECT_FALSE(terminated_info().playing);
    }
}

TEST_F(mpris_backend_test, ChangesMadeWithPlayerctlReachThePhone) {
    ASSERT_TRUE(info_until([](auto& i) { return i.playing && !i.title.empty(); }).playing);
    // mpv-mpris reads Shuffle as on until it is set, and shuffle is the host's one order then.
    command(bytes{'S', 'H', 'F', 'L', 0x00});
    playerctl({"pause"});
    EXPECT_TRUE(info_until([](auto& i) { return i.paused; }).paused);
    playerctl({"play"});
    EXPECT_FALSE(info_until([](auto& i) { return !i.paused; }).paused);
    playerctl({"loop", "Track"});
    EXPECT_TRUE(info_until([](auto& i) { return i.repeat; }).repeat);
    playerctl({"next"});
    EXPECT_EQ(info_until([](auto& i) { return i.title == "Beta - Song B"; }).title, "Beta - Song B");
    playerctl({"position", "20"});
    EXPECT_GE(info_until([](auto& i) { return i.position_s >= 20; }).position_s, 20);
    playerctl({"volume", "0.1"});
    // 0.1 is -60 dB on the host's scale.
    int level = 0;
    for (int i = 0; i < 100 && level != 102; ++i)
        level = phone::decode_volume(ask("GVOL", reply_kind::volume)).value_or(0);
    EXPECT_EQ(level, 102);
}

TEST_F(mpris_backend_test, PlayerGoingAwayAndComingBack) {
    ASSERT_TRUE(info_until([](auto& i) { return i.playing; }).playing);
    player->stop();
    ASSERT_TRUE(host->wait_for_line(
        "ERROR : The MPRIS player org.mpris.MediaPlayer2.mpv went away (its name was released); waiting for it to "
        "come back",
        start_limit))
        << dump();
    expect_no_player();
    command("NEXT");
    command(with_string("LADD", phone_path(r.music, {"c.wav"})));

    start_player();
    ASSERT_TRUE(host->wait_for_line("Following the MPRIS player org.mpris.MediaPlayer2.mpv", start_limit, 2)) << dump();
    EXPECT_EQ(info_until([](auto& i) { return i.title == "Alpha - Song A"; }).title, "Alpha - Song A");
}

/// Without --mpris the host takes playerctl's choice: the first player that is playing.
TEST(mpris_choice, ThePlayingPlayerIsTakenWithoutAName) {
    rig r;
    test_support::write_wav(r.music / "a.wav", 60);
    dbus_tests::private_bus bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    mpv_player paused(bus.address(), {(r.music / "a.wav").string()}, true);
    ASSERT_TRUE(paused.wait_ready());
    mpv_player playing(bus.address(), {(r.music / "a.wav").string()});
    ASSERT_TRUE(playing.wait_ready("mpv.instance" + std::to_string(playing.pid())));

    auto args = r.host_args();
    args.insert(args.end(), {"--player", "mpris"});
    host_process host(args);
    EXPECT_TRUE(host.wait_for_line(
        "Following the MPRIS player org.mpris.MediaPlayer2.mpv.instance" + std::to_string(playing.pid()), start_limit));
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait_exit(start_limit), 0);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace e2e
