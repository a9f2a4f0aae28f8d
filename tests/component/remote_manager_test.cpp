// The runtime object on the real connection over a pty, with a recording reader pause and a
// recording control: activation and deactivation in order, the reader thread's pacing and
// hand-off, stopping it, and waiting for the phone after a failed or lost link (the fake host's
// timers are fired by the test, so no test waits out a back-off).

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "host/services/playlist_manager.h"
#include "tests/component/component_fixture.h"
#include "tests/fakes/fake_player_services.h"
#include "tests/support/temp_dir.h"

namespace component_tests {
namespace {

using std::chrono::milliseconds;
using strings = std::vector<std::string>;

/// The ids of the manager's window timers, as the host sees them: the retry while waiting.
constexpr std::uintptr_t retry_timer = 2;

/// Events from the first one equal to `from`, up to `count` of them.
strings events_from(const strings& all, const std::string& from, std::size_t count) {
    auto it = std::find(all.begin(), all.end(), from);
    strings out;
    for (; it != all.end() && out.size() < count; ++it) out.push_back(*it);
    return out;
}

class remote_manager_test : public manager_fixture {
protected:
    std::string connected_lines_port() const { return "Connecting to serial port " + phone->slave_path(); }

    /// The elapse of the retry timer, or 0 when none is set.
    UINT retry_ms() const {
        for (const auto& t : host.timers())
            if (t.id == retry_timer) return t.elapse_ms;
        return 0;
    }

    /// Starts waiting for the phone: the first activation fails.
    void start_waiting() {
        make_manager();
        link->connect_result = false;
        manager().set_active(true);
        ASSERT_TRUE(manager().is_waiting());
        host.clear_lines();
    }
};

TEST_F(remote_manager_test, ActivationCopiesSettingsOpensThePortAndStartsTheReader) {
    pelorine::cfg_music_directory = "/m/one;/m/two";
    pelorine::cfg_random_next = 1;
    pelorine::cfg_title_format = "%title%";
    make_manager();
    // At connect time the window exists and the settings have been handed on.
    std::size_t windows_at_connect = 0;
    std::string folders_at_connect;
    bool random_at_connect = false;
    strings formats_at_connect;
    link->on_connect = [&] {
        windows_at_connect = host.window_count();
        folders_at_connect = manager().protocol()->music_directory();
        random_at_connect = manager().protocol()->random_next();
        formats_at_connect = title_formats;
    };

    manager().set_active(true);

    EXPECT_EQ(host.lines(), (strings{"Initializing", connected_lines_port(), "Connected.", "Activated"}));
    EXPECT_EQ(events(), (strings{"set_port", "connect"}));
    EXPECT_EQ(windows_at_connect, 1u);
    EXPECT_EQ(folders_at_connect, "/m/one;/m/two");
    EXPECT_TRUE(random_at_connect);
    EXPECT_EQ(formats_at_connect, strings{"%title%"});
    EXPECT_TRUE(manager().is_active());
    EXPECT_FALSE(manager().is_waiting());
    EXPECT_TRUE(host.timers().empty());
}

TEST_F(remote_manager_test, PortThatCannotBeOpenedSaysWhyAndWaitsForThePhone) {
    make_manager();
    link->connect_result = false;

    manager().set_active(true);

    EXPECT_EQ(host.lines(), (strings{"Initializing", "ERROR : Could not connect!",
                                     "ERROR : COM4: No such file or directory", "Deactivated"}));
    EXPECT_EQ(events(), (strings{"set_port", "connect", "disconnect"}));
    // The manager waits, with its window there for the host's device changes and a first retry
    // in a second.
    EXPECT_EQ(host.window_count(), 1u);
    EXPECT_TRUE(manager().is_waiting());
    EXPECT_FALSE(manager().is_active());
    EXPECT_EQ(retry_ms(), 1000u);
}

TEST_F(remote_manager_test, RetriesBackOffToThirtySecondsQuietlyAndSayEachReasonOnce) {
    start_waiting();
    std::vector<UINT> backoff;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(host.fire_timer(retry_timer));
        backoff.push_back(retry_ms());
    }
    EXPECT_EQ(backoff, (std::vector<UINT>{2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_TRUE(host.lines().empty()) << "the same reason again: nothing to say";

    link->failure = "COM4: Permission denied: add yourself to the dialout group";
    ASSERT_TRUE(host.fire_timer(retry_timer));
    ASSERT_TRUE(host.fire_timer(retry_timer));
    EXPECT_EQ(host.lines(), (strings{"ERROR : Could not connect!", "ERROR : " + link->failure}));

    // The phone is there: the retry shows what a first connection shows, and the waiting ends.
    host.clear_lines();
    link->connect_result = true;
    ASSERT_TRUE(host.fire_timer(retry_timer));
    EXPECT_EQ(host.lines(), (strings{connected_lines_port(), "Connected.", "Activated"}));
    EXPECT_FALSE(manager().is_waiting());
    EXPECT_TRUE(manager().is_active());
    EXPECT_EQ(retry_ms(), 0u);
    EXPECT_EQ(host.window_count(), 1u);
    feed("CHCK");
    ASSERT_TRUE(pump_until_output(1));
    EXPECT_EQ(output_text(), "Y");
}

TEST_F(remote_manager_test, DeviceChangeRetriesAtOnceAndChangesNothingWhileActive) {
    start_waiting();
    link->connect_result = true;
    host.broadcast(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
    EXPECT_EQ(host.lines(), (strings{connected_lines_port(), "Connected.", "Activated"}));
    ASSERT_TRUE(manager().is_active());

    const auto before = events();
    host.broadcast(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
    EXPECT_EQ(events(), before);
}

TEST_F(remote_manager_test, ConnectWhileWaitingEndsTheWaitingAndTriesAtOnce) {
    start_waiting();
    // The Connect button: a deactivation, then an activation.
    manager().set_active(false);
    EXPECT_EQ(host.lines(), strings{"Deactivated"});
    EXPECT_FALSE(manager().is_waiting());
    EXPECT_EQ(host.window_count(), 0u);
    EXPECT_TRUE(host.timers().empty());

    link->connect_result = true;
    host.clear_lines();
    manager().set_active(true);
    EXPECT_EQ(host.lines(), (strings{connected_lines_port(), "Connected.", "Activated"}));
}

TEST_F(remote_manager_test, ShutDownWhileWaitingEndsIt) {
    start_waiting();
    manager().teardown();
    EXPECT_EQ(host.lines(), (strings{"Terminating", "Deactivated"}));
    EXPECT_EQ(host.window_count(), 0u);
    EXPECT_TRUE(host.timers().empty());
}

// The phone's pty hangs up; a pty never comes back (its number goes to the next program that asks
// for one), so the manager does not wait for that name. A phone that returns behind a link of its
// own is served.
TEST_F(remote_manager_test, PhoneHangingUpIsNoticedAndTheReturningPhoneServed) {
    const std::string gone_pts = phone->slave_path();
    make_manager();
    manager().set_active(true);
    host.clear_lines();

    phone.reset();
    ASSERT_TRUE(host.pump_until([&] { return host.lines().size() >= 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(host.lines(),
              (strings{"Connection lost", "Deactivated",
                       "The pseudo-terminal " + gone_pts +
                           " hung up and does not come back: the system gives its number to the next program that "
                           "asks for one, so the port is not opened again; Connect opens it"}));
    EXPECT_FALSE(manager().is_waiting());
    EXPECT_EQ(retry_ms(), 0u);

    std::string error;
    auto next = phone::phone_link::create_pty(error);
    ASSERT_TRUE(next) << error;
    phone.emplace(std::move(*next));
    test_support::temp_dir dir("returning-phone");
    const std::string port = dir.symlink("phone-port", phone->slave_path());
    pelorine::cfg_com_port = port;
    host.clear_lines();
    manager().set_active(true);
    EXPECT_EQ(host.lines(), (strings{"Connecting to serial port " + port, "Connected.", "Activated"}));
    feed("CHCK");
    ASSERT_TRUE(pump_until_output(1));
    EXPECT_EQ(output_text(), "Y");
}

TEST_F(remote_manager_test, DeactivatingTwiceIsHarmless) {
    make_manager();
    manager().set_active(false);
    manager().set_active(false);
    EXPECT_EQ(host.lines(), (strings{"Initializing", "Deactivated", "Deactivated"}));
    EXPECT_EQ(events(), (strings{"disconnect", "disconnect"}));
}

TEST_F(remote_manager_test, ActivatingAnActiveLinkChangesNothing) {
    make_manager();
    manager().set_active(true);
    manager().set_active(true);
    EXPECT_EQ(host.lines(), (strings{"Initializing", connected_lines_port(), "Connected.", "Activated"}));
    EXPECT_EQ(events(), (strings{"set_port", "connect"}));
    EXPECT_EQ(host.window_count(), 1u);
}

TEST_F(remote_manager_test, DeactivationStopsTheReaderBeforeThePortCloses) {
    make_manager();
    manager().set_active(true);
    host.clear_lines();

    manager().set_active(false);

    EXPECT_EQ(host.lines(), strings{"Deactivated"});
    EXPECT_EQ(host.window_count(), 0u);
    EXPECT_FALSE(link->closed_during_transfer());
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(events().back(), "disconnect");
}

TEST_F(remote_manager_test, TeardownWritesTerminatingBetweenDeactivations) {
    make_manager();
    manager().set_active(true);
    manager().set_active(false);
    manager().teardown();
    manager().teardown();
    EXPECT_EQ(host.lines(), (strings{"Initializing", connected_lines_port(), "Connected.", "Activated", "Deactivated",
                                     "Terminating", "Deactivated"}));
    EXPECT_EQ(manager().protocol(), nullptr);
}

TEST_F(remote_manager_test, CommandsRunOnTheMainThreadWithArgumentsReadDuringTheHandOff) {
    make_manager();
    manager().set_active(true);
    // A command with its argument and a second command in one burst: the argument is read by the
    // command, and the next code read starts after it.
    feed(std::string("VOLM\x80", 5) + "SEEK" + std::string("\x00\x00\x01\x2C", 4) + "CHCK");

    ASSERT_TRUE(pump_until_output(1));

    EXPECT_EQ(output_text(), "Y");
    EXPECT_EQ(player->actions(), (strings{"set_volume(128)", "seek_to(300)"}));
    for (const auto& line : host.lines()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

TEST_F(remote_manager_test, InfoIsHandedOverAfterItsPauseAndTheReaderRestsAfterIt) {
    make_manager();
    manager().set_active(true);
    feed("INFO");
    ASSERT_TRUE(pump_until_output(18));
    ASSERT_TRUE(log.wait_for("pause 100"));

    auto e = events();
    auto from_code = events_from(e, "read 4 -> 4", 4);
    ASSERT_EQ(from_code.size(), 4u) << ::testing::PrintToString(e);
    EXPECT_EQ(from_code[1], "pause 300");
    EXPECT_EQ(from_code[2].rfind("write ", 0), 0u) << from_code[2];
    EXPECT_EQ(from_code[3], "pause 100");
}

TEST_F(remote_manager_test, ReaderRestsAfterEachCommandButNotAfterNoise) {
    make_manager();
    manager().set_active(true);
    // Line noise first: a code no command has. The next code is read at once after it.
    feed("ZZZZCHCKCHCK");

    ASSERT_TRUE(pump_until_output(2));
    ASSERT_TRUE(log.wait_for("pause 100", 2));

    auto e = events();
    EXPECT_EQ(events_from(e, "read 4 -> 4", 7),
              (strings{"read 4 -> 4", "read 4 -> 4", "write 1", "pause 100", "read 4 -> 4", "write 1", "pause 100"}));
    EXPECT_EQ(output_text(), "YY");
}

TEST_F(remote_manager_test, CodeSplitByAPauseIsDropped) {
    make_manager();
    manager().set_active(true);

    // "CH", a pause longer than the read's gap, then "CK": each read returns 2 bytes, which are
    // dropped, so no command runs for the split code.
    feed("CH");
    ASSERT_TRUE(log.wait_for("read 4 -> 2", 1));
    feed("CK");
    ASSERT_TRUE(log.wait_for("read 4 -> 2", 2));
    feed("CHCK");
    ASSERT_TRUE(pump_until_output(1));

    EXPECT_EQ(output_text(), "Y");
    EXPECT_TRUE(player->actions().empty());
}

TEST_F(remote_manager_test, NoCommandIsHandedOverOnceDeactivationBegan) {
    make_manager();
    manager().set_active(true);
    // The reader takes the code and waits in the hand-off, which this thread does not serve.
    feed("STOP");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!host.sender_waiting() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(host.sender_waiting());

    manager().set_active(false);
    EXPECT_FALSE(host.sender_waiting());
    host.pump_until([] { return false; }, milliseconds(50));

    EXPECT_TRUE(player->actions().empty()) << player->actions().front();
    EXPECT_FALSE(link->closed_during_transfer());
}

TEST_F(remote_manager_test, InfoWaitingInItsPauseIsNotHandedOverAfterDeactivation) {
    make_manager();
    manager().set_active(true);
    pause->hold(true);
    feed("INFO");
    ASSERT_TRUE(pause->wait_until_pausing());

    manager().set_active(false);

    EXPECT_FALSE(host.sender_waiting());
    EXPECT_TRUE(player->calls().empty());
    auto e = events();
    EXPECT_EQ(std::count(e.begin(), e.end(), "pause 300"), 1);
}

struct playlist_case {
    const char* name;
    int use_specific;
    std::size_t active_before;
    int index;
    /// Requests the playlist manager has seen when the command's reply goes out.
    strings expected_requests;
    std::size_t active_after;
};

/// Names the case in test listings instead of dumping its bytes.
void PrintTo(const playlist_case& c, std::ostream* os) { *os << c.name; }

class specific_playlist_test : public manager_fixture, public ::testing::WithParamInterface<playlist_case> {};

TEST_P(specific_playlist_test, SwitchesBeforeTheCommandRuns) {
    const auto& c = GetParam();
    auto& playlists = add_playlist_manager();
    auto& log = service_log;
    for (auto name : {"a", "b", "c"}) playlists.add_playlist(name);
    playlists.active = c.active_before;
    pelorine::cfg_use_specific_playlist = c.use_specific;
    pelorine::cfg_playlist_index = c.index;
    make_manager();
    strings seen_at_reply;
    link->on_write = [&] { seen_at_reply = log.lines; };

    manager().set_active(true);
    feed("CHCK");
    ASSERT_TRUE(pump_until_output(1));

    EXPECT_EQ(seen_at_reply, c.expected_requests);
    EXPECT_EQ(playlists.active, c.active_after);
    manager().set_active(false);
}

INSTANTIATE_TEST_SUITE_P(
    cases, specific_playlist_test,
    ::testing::Values(
        playlist_case{"off", 0, 0, 2, {}, 0},
        playlist_case{"other_active", 1, 0, 2, {"playlists.get_active", "playlists.set_active(2)"}, 2},
        playlist_case{"already_active", 1, 2, 2, {"playlists.get_active"}, 2},
        playlist_case{
            "none_active", 1, host::infinite_size, 1, {"playlists.get_active", "playlists.set_active(1)"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(remote_manager_test, MissingPlaylistServiceIsReportedAndDoesNotReachTheHostLoop) {
    pelorine::cfg_use_specific_playlist = 1;
    make_manager();
    manager().set_active(true);
    feed("STOPCHCK");
    ASSERT_TRUE(host.pump_until(
        [&] {
            auto lines = host.lines();
            return std::count(lines.begin(), lines.end(), "ERROR : Service not found") == 2;
        },
        std::chrono::seconds(5)));
    EXPECT_TRUE(player->calls().empty());
}

}  // namespace
}  // namespace component_tests
