// The embedded player on a private session bus as the MPRIS player "pelorine": playerctl drives
// it and reads it, the phone sees what playerctl did and playerctl what the phone did.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/backends/mpris_player.h"
#include "tests/dbus/private_bus.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/art_files.h"

namespace e2e {
namespace {

using phone::reply_kind;

class embedded_mpris_test : public e2e_test {
protected:
    void SetUp() override {
        for (auto [name, title] : {std::pair{"a.wav", "Song A"}, std::pair{"b.wav", "Song B"}}) {
            test_support::write_wav(r.music / name, 60);
            test_support::tag_wav(r.music / name, {{"artist", "Alpha"}, {"title", title}});
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        start_connected();
        ASSERT_EQ(until_is({"status"}, "Stopped"), "Stopped") << "pelorine is not on the bus\n" << dump();
    }
    void TearDown() override {
        stop_if_running();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    std::string playerctl(const std::vector<std::string>& args) {
        return backends::playerctl(bus.address(), args, "pelorine");
    }
    std::string until_is(const std::vector<std::string>& args, const std::string& value) {
        return backends::playerctl_until(
            bus.address(), args, [&](const std::string& l) { return l == value; }, std::chrono::milliseconds(10000),
            "pelorine");
    }
    std::string url(const char* name) { return "file://" + (r.music / name).string(); }

    dbus_tests::private_bus bus;
};

TEST_F(embedded_mpris_test, PlayerctlDrivesTheEmbeddedPlayer) {
    playerctl({"open", url("a.wav")});
    EXPECT_EQ(until_is({"status"}, "Playing"), "Playing");
    EXPECT_EQ(info_until([](auto& i) { return i.playing; }).title, "Alpha - Song A");
    EXPECT_EQ(playerctl({"metadata", "xesam:title"}), "Song A");
    EXPECT_EQ(playerctl({"metadata", "xesam:url"}), url("a.wav"));
    EXPECT_EQ(playerctl({"metadata", "mpris:length"}), "60000000");

    playerctl({"pause"});
    EXPECT_TRUE(info_until([](auto& i) { return i.paused; }).paused);
    playerctl({"play-pause"});
    EXPECT_FALSE(info_until([](auto& i) { return !i.paused; }).paused);

    playerctl({"position", "20"});
    EXPECT_GE(info_until([](auto& i) { return i.position_s >= 20; }).position_s, 20);
    playerctl({"volume", "0.1"});  // -60 dB
    EXPECT_EQ(phone::decode_volume(ask("GVOL", reply_kind::volume)), 102);
    playerctl({"loop", "Playlist"});
    EXPECT_TRUE(info().repeat);
    playerctl({"shuffle", "On"});
    EXPECT_TRUE(info().shuffle);
    playerctl({"shuffle", "Off"});
    playerctl({"loop", "None"});
    auto i = info();
    EXPECT_FALSE(i.shuffle);
    EXPECT_FALSE(i.repeat);

    // The track list is the active playlist.
    command(with_string("LADD", phone_path(r.music, {"b.wav"})));
    playerctl({"next"});
    EXPECT_EQ(info_until([](auto& i) { return i.title == "Alpha - Song B"; }).title, "Alpha - Song B");
    playerctl({"previous"});
    EXPECT_EQ(info_until([](auto& i) { return i.title == "Alpha - Song A"; }).title, "Alpha - Song A");
    playerctl({"stop"});
    EXPECT_FALSE(info_until([](auto& i) { return !i.playing; }).playing);
}

// The playing track's picture reaches the desktop as a file of the profile's cache, and a track
// without one has no mpris:artUrl.
TEST_F(embedded_mpris_test, ThePlayingTracksPictureIsAFileUrlInTheProfilesCache) {
    const auto picture = test_support::jpeg_picture(200, 200, 0x336699);
    test_support::write_audio_with_picture(r.music / "art/c.flac", picture, 60);
    playerctl({"open", "file://" + (r.music / "art/c.flac").string()});
    EXPECT_EQ(until_is({"status"}, "Playing"), "Playing");
    const auto art = backends::playerctl_until(
        bus.address(), {"metadata", "mpris:artUrl"}, [](const std::string& l) { return !l.empty(); },
        std::chrono::milliseconds(10000), "pelorine");
    const std::string folder = "file://" + (r.profile / "cache" / "art").string() + "/";
    ASSERT_EQ(art.rfind(folder, 0), 0u) << art;
    EXPECT_EQ(art.substr(art.size() - 4), ".jpg");
    std::ifstream in(art.substr(7), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), picture);

    // A track without a picture: its Metadata has no artUrl.
    playerctl({"open", url("a.wav")});
    EXPECT_EQ(until_is({"metadata", "xesam:title"}, "Song A"), "Song A");
    EXPECT_EQ(playerctl({"metadata", "mpris:artUrl"}), "");
}

TEST_F(embedded_mpris_test, ThePhonesChangesReachTheBus) {
    command(with_string("PLAY", phone_path(r.music, {"a.wav"})));
    EXPECT_EQ(until_is({"status"}, "Playing"), "Playing");
    command(bytes_of("PAUS"));
    EXPECT_EQ(until_is({"status"}, "Paused"), "Paused");
    command(bytes{'V', 'O', 'L', 'M', 255});
    EXPECT_EQ(until_is({"volume"}, "1.000000"), "1.000000");
    command(bytes{'R', 'E', 'P', 'T', 0x01});
    EXPECT_EQ(until_is({"loop"}, "Playlist"), "Playlist");
    command(with_string("PLAY", phone_path(r.music, {"b.wav"})));
    EXPECT_EQ(until_is({"metadata", "xesam:title"}, "Song B"), "Song B");
    command(bytes_of("STOP"));
    EXPECT_EQ(until_is({"status"}, "Stopped"), "Stopped");
}

/// What another program on the session bus asks is outside input: locations outside the music
/// folders and writes of what cannot change are refused with an error at once, the phone is
/// served meanwhile, and an allowed location is added and played.
TEST_F(embedded_mpris_test, CallsFromTheBusKeepToTheMusicFoldersAndAreAnsweredAtOnce) {
    const std::string service = "org.mpris.MediaPlayer2.pelorine";
    const std::string object = "/org/mpris/MediaPlayer2";
    const std::string player = "org.mpris.MediaPlayer2.Player";
    struct row {
        const char* name;
        std::vector<std::string> args;
        int status;           // busctl's exit status: 0 answered, else refused
        const char* answer;   // in busctl's error text (the error's name for the well-known ones)
        const char* console;  // a line the host writes, or null
    };
    const std::string root = "file:///";
    const std::string above = "file://" + (r.music / "..").string();
    const row rows[] = {
        {"the root folder",
         {"call", service, object, player, "OpenUri", "s", root},
         1,
         "Access denied",
         "Refused a location from the desktop bus: / is outside the music folders"},
        {"a path out of the music folder",
         {"call", service, object, player, "OpenUri", "s", above},
         1,
         "Access denied",
         "is outside the music folders"},
        {"another scheme",
         {"call", service, object, player, "OpenUri", "s", "http://example.com/a.mp3"},
         1,
         "Only file://",
         nullptr},
        {"the rate", {"set-property", service, object, player, "Rate", "d", "0.5"}, 1, "fixed at 1.0", nullptr},
        {"the rate it has", {"set-property", service, object, player, "Rate", "d", "1"}, 0, "", nullptr},
        {"a file in the music folder", {"call", service, object, player, "OpenUri", "s", url("b.wav")}, 0, "", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"--address=" + bus.address(), "--timeout=5"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        auto result = test_support::run_to_end("/usr/bin/busctl", args);
        EXPECT_EQ(result.status == 0 ? 0 : 1, row.status) << result.err;
        EXPECT_NE(result.err.find(row.answer), std::string::npos) << result.err;
        // Answered meanwhile: the phone's check.
        EXPECT_EQ(ask("CHCK", phone::reply_kind::check), bytes_of("Y"));
        if (row.console) {
            EXPECT_TRUE(host->wait_for(
                [&](const std::vector<std::string>& lines) { return test_support::find_line(lines, row.console) >= 0; },
                std::chrono::seconds(5)))
                << dump();
        }
    }
    EXPECT_EQ(until_is({"metadata", "xesam:title"}, "Song B"), "Song B");
    EXPECT_EQ(until_is({"status"}, "Playing"), "Playing");
}

/// A second host on the same bus takes the instance name, as MPRIS has a second player do.
TEST_F(embedded_mpris_test, ASecondHostTakesAnInstanceName) {
    rig second;
    host_process other(second.host_args(false));
    std::string instance = "pelorine.instance" + std::to_string(other.pid());
    auto line = backends::playerctl_until(
        bus.address(), {"status"}, [](const std::string& l) { return l == "Stopped"; },
        std::chrono::milliseconds(10000), instance);
    EXPECT_EQ(line, "Stopped");
    auto names = backends::playerctl(bus.address(), {"--list-all"}, "") + "\n";
    EXPECT_NE(names.find("pelorine\n"), std::string::npos) << names;
    EXPECT_NE(names.find(instance), std::string::npos) << names;
    other.signal(SIGTERM);
    EXPECT_EQ(other.wait_exit(start_limit), 0);
}

/// A host whose back end is MPRIS, driving a second host (the embedded player, on the same bus):
/// the second one's TrackList is the first one's playlist.
TEST_F(embedded_mpris_test, TheTrackListOfAnotherHostIsThePlaylist) {
    playerctl({"open", url("a.wav")});
    ASSERT_EQ(until_is({"status"}, "Playing"), "Playing");

    rig remote;
    host_process driver([&] {
        auto args = remote.host_args();
        for (const char* a : {"--player", "mpris", "--mpris", "pelorine"}) args.emplace_back(a);
        // The same music folder as the embedded player's.
        args.insert(args.end(), {"--set", "music_directory=" + r.music.string()});
        return args;
    }());
    ASSERT_TRUE(driver.wait_for_line("Following the MPRIS player org.mpris.MediaPlayer2.pelorine", start_limit));
    ASSERT_TRUE(remote.phone.wait_for_peer(start_limit));
    auto ask_remote = [&](std::string_view c, reply_kind kind) {
        std::string error;
        auto reply = round_trip(remote.phone, bytes_of(c), kind, error);
        EXPECT_TRUE(reply) << error;
        return reply.value_or(bytes{});
    };
    auto remote_length = [&](int wanted) {
        int n = -1;
        for (int i = 0; i < 100 && n != wanted; ++i)
            n = phone::decode_length(ask_remote("PLEN", reply_kind::length)).value_or(-1);
        return n;
    };
    EXPECT_EQ(remote_length(1), 1);

    ASSERT_TRUE(remote.phone.write_all(with_string("LADD", phone_path(r.music, {"b.wav"}))));
    EXPECT_EQ(remote_length(2), 2);
    auto list = phone::decode_playlist(ask_remote("PLST", reply_kind::playlist));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->titles, (strings{"Alpha - Song A", "Alpha - Song B"}));
    EXPECT_EQ(list->playing_index, 0);
    EXPECT_EQ(length_reply("PLEN"), 2) << "the embedded player's own playlist";

    ASSERT_TRUE(remote.phone.write_all(bytes{'S', 'L', 'C', 'T', 0x00, 0x01}));
    EXPECT_EQ(until_is({"metadata", "xesam:title"}, "Song B"), "Song B");

    ASSERT_TRUE(remote.phone.write_all(bytes_of("RMAL")));
    EXPECT_EQ(remote_length(0), 0);
    EXPECT_EQ(length_reply("PLEN"), 0);

    driver.signal(SIGTERM);
    EXPECT_EQ(driver.wait_exit(start_limit), 0);
}

}  // namespace
}  // namespace e2e
