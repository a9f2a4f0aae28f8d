// The runtime object against a timed connection and a recording control: activation and
// deactivation in order, the reader thread's pacing and hand-off, and stopping it.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "host/services/playlist_manager.h"
#include "tests/component/component_fixture.h"
#include "tests/fakes/fake_player_services.h"

namespace component_tests {
namespace {

using std::chrono::milliseconds;
using strings = std::vector<std::string>;

strings event_names(const timed_connection& c, bool with_reads = false) {
    strings out;
    for (const auto& e : c.events())
        if (with_reads || e.what.rfind("read", 0) != 0) out.push_back(e.what);
    return out;
}

/// Time of the first event whose text begins with `prefix`.
std::optional<steady::time_point> first_event(const timed_connection& c, const std::string& prefix) {
    for (const auto& e : c.events())
        if (e.what.rfind(prefix, 0) == 0) return e.at;
    return std::nullopt;
}

/// Waits until the reader has taken a whole code from the link.
bool wait_for_code_read(const timed_connection& c, milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = steady::now() + limit;
    while (steady::now() < deadline) {
        for (const auto& e : c.events())
            if (e.what == "read 4 -> 4") return true;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
}

class remote_manager_test : public manager_fixture {};

TEST_F(remote_manager_test, ActivationCopiesSettingsOpensThePortAndStartsTheReader) {
    pelorine::cfg_com_port = "COM7";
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

    EXPECT_EQ(host.lines(), (strings{"Initializing", "Activated"}));
    EXPECT_EQ(event_names(*link), (strings{"set_port(COM7)", "connect"}));
    EXPECT_EQ(windows_at_connect, 1u);
    EXPECT_EQ(folders_at_connect, "/m/one;/m/two");
    EXPECT_TRUE(random_at_connect);
    EXPECT_EQ(formats_at_connect, strings{"%title%"});
    EXPECT_TRUE(manager().is_active());
    EXPECT_TRUE(link->wait_for_read(std::chrono::seconds(5))) << "the reader never read";
}

TEST_F(remote_manager_test, PortThatCannotBeOpenedDeactivatesAtOnce) {
    make_manager();
    link->connect_result = false;

    manager().set_active(true);

    EXPECT_EQ(host.lines(), (strings{"Initializing", "ERROR : Could not connect!", "Deactivated"}));
    EXPECT_EQ(event_names(*link, true), (strings{"set_port(COM4)", "connect", "disconnect"}));
    // The manager waits for the phone, with its window there for the host's device changes.
    EXPECT_EQ(host.window_count(), 1u);
    EXPECT_TRUE(manager().is_waiting());
    EXPECT_FALSE(manager().is_active());
    // The user fixes the port and connects again: the same objects serve.
    link->connect_result = true;
    host.clear_lines();
    manager().set_active(false);
    manager().set_active(true);
    EXPECT_EQ(host.lines(), (strings{"Deactivated", "Activated"}));
}

TEST_F(remote_manager_test, DeactivatingTwiceIsHarmless) {
    make_manager();
    manager().set_active(false);
    manager().set_active(false);
    EXPECT_EQ(host.lines(), (strings{"Initializing", "Deactivated", "Deactivated"}));
    EXPECT_EQ(event_names(*link, true), (strings{"disconnect", "disconnect"}));
}

TEST_F(remote_manager_test, ActivatingAnActiveLinkChangesNothing) {
    make_manager();
    manager().set_active(true);
    manager().set_active(true);
    EXPECT_EQ(host.lines(), (strings{"Initializing", "Activated"}));
    EXPECT_EQ(event_names(*link), (strings{"set_port(COM4)", "connect"}));
    EXPECT_EQ(host.window_count(), 1u);
}

TEST_F(remote_manager_test, DeactivationStopsTheReaderBeforeThePortCloses) {
    make_manager();
    manager().set_active(true);
    ASSERT_TRUE(link->wait_for_read(std::chrono::seconds(5)));
    host.clear_lines();

    auto began = steady::now();
    manager().set_active(false);
    auto took = steady::now() - began;

    EXPECT_EQ(host.lines(), strings{"Deactivated"});
    EXPECT_EQ(host.window_count(), 0u);
    EXPECT_FALSE(link->disconnected_during_read());
    auto events = link->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().what, "disconnect");
    // The reader's pending read ends within its time-out (240 ms); a reader that was not stopped
    // would keep the deactivation waiting for good.
    EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(remote_manager_test, TeardownWritesTerminatingBetweenDeactivations) {
    make_manager();
    manager().set_active(true);
    manager().set_active(false);
    manager().teardown();
    manager().teardown();
    EXPECT_EQ(host.lines(), (strings{"Initializing", "Activated", "Deactivated", "Terminating", "Deactivated"}));
    EXPECT_EQ(manager().protocol(), nullptr);
}

TEST_F(remote_manager_test, CommandsRunOnTheMainThreadWithArgumentsReadDuringTheHandOff) {
    make_manager();
    manager().set_active(true);
    // A command with its argument and a second command in one burst: the argument is read by the
    // command, and the next code read starts after it.
    link->feed(std::string("VOLM\x80", 5) + "SEEK" + std::string("\x00\x00\x01\x2C", 4) + "CHCK");

    ASSERT_TRUE(pump_until_output(1));

    EXPECT_EQ(output_text(), "Y");
    EXPECT_EQ(player->actions(), (strings{"set_volume(128)", "seek_to(300)"}));
    for (const auto& line : host.lines()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

TEST_F(remote_manager_test, InfoIsHandedOverNoSoonerThan300MsAfterItsCode) {
    make_manager();
    manager().set_active(true);
    ASSERT_TRUE(link->wait_for_read(std::chrono::seconds(5)));

    auto sent = steady::now();
    link->feed("INFO");
    ASSERT_TRUE(pump_until_output(18));

    auto replied = first_event(*link, "write");
    ASSERT_TRUE(replied);
    EXPECT_GE(*replied - sent, milliseconds(300));
    EXPECT_LT(*replied - sent, std::chrono::seconds(3));
}

TEST_F(remote_manager_test, ReaderRestsAfterEachCommand) {
    make_manager();
    manager().set_active(true);
    link->feed("CHCKCHCK");

    ASSERT_TRUE(pump_until_output(2));

    auto events = link->events();
    std::vector<steady::time_point> writes;
    for (const auto& e : events)
        if (e.what.rfind("write", 0) == 0) writes.push_back(e.at);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_GE(writes[1] - writes[0], milliseconds(100));
}

TEST_F(remote_manager_test, CodeSplitByAPauseIsDropped) {
    make_manager();
    manager().set_active(true);
    ASSERT_TRUE(link->wait_for_read(std::chrono::seconds(5)));

    // "CH", a pause longer than the read's gap, then "CK": each read returns 2 bytes, which are
    // dropped, so no command runs for the split code.
    link->feed("CH");
    host.pump_until([] { return false; }, milliseconds(500));
    link->feed("CK");
    host.pump_until([] { return false; }, milliseconds(400));
    link->feed("CHCK");
    ASSERT_TRUE(pump_until_output(1));
    host.pump_until([] { return false; }, milliseconds(300));

    EXPECT_EQ(output_text(), "Y");
    EXPECT_TRUE(player->actions().empty());
}

TEST_F(remote_manager_test, NoCommandIsHandedOverOnceDeactivationBegan) {
    make_manager();
    manager().set_active(true);
    // The reader takes the code and waits in the hand-off, which this thread does not serve.
    link->feed("STOP");
    ASSERT_TRUE(wait_for_code_read(*link));
    std::this_thread::sleep_for(milliseconds(50));

    manager().set_active(false);
    host.pump_until([] { return false; }, milliseconds(300));

    EXPECT_TRUE(player->actions().empty()) << player->actions().front();
    EXPECT_FALSE(link->disconnected_during_read());
}

TEST_F(remote_manager_test, InfoWaitingInItsPauseIsNotHandedOverAfterDeactivation) {
    make_manager();
    manager().set_active(true);
    link->feed("INFO");
    ASSERT_TRUE(wait_for_code_read(*link));
    // Now within the 300 ms before the hand-off.
    std::this_thread::sleep_for(milliseconds(30));

    manager().set_active(false);
    host.pump_until([] { return false; }, milliseconds(500));

    EXPECT_TRUE(link->output().empty());
    EXPECT_TRUE(player->calls().empty());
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
    link->on_write = [&](const std::vector<std::uint8_t>&) { seen_at_reply = log.lines; };

    manager().set_active(true);
    link->feed("CHCK");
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
    link->feed("STOPCHCK");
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
