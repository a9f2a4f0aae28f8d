// A desktop player that is slow to answer holds nothing of the host's: the host starts, connects
// the phone and answers it while the player keeps its answers back, and follows the player once it
// answers.

#include <signal.h>
#include <stdlib.h>

#include "tests/backends/mpris_player.h"
#include "tests/dbus/private_bus.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class mpris_slow_test : public e2e_test {
protected:
    void SetUp() override { ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1); }
    void TearDown() override {
        stop_if_running();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    dbus_tests::private_bus bus;
};

TEST_F(mpris_slow_test, ThePhoneIsAnsweredWhileThePlayerHoldsItsAnswers) {
    test_support::child_options o;
    o.merge_stderr = true;
    test_support::child_process player(SYSTEM_PYTHON, {SLOW_MPRIS_PLAYER}, o);
    ASSERT_TRUE(player.wait_for_line("ready", start_limit));

    start_connected({"--player", "mpris", "--mpris", "slow"});
    ASSERT_TRUE(player.wait_for_line("asked GetAll", start_limit)) << dump();
    // The player has not answered (it answers only when told): the phone is answered meanwhile,
    // as for a player that is not there yet.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ask("CHCK", phone::reply_kind::check), bytes_of("Y"));
    EXPECT_FALSE(info().playing);
    for (const auto& l : player.out_lines()) EXPECT_NE(l, "answered");

    player.signal(SIGUSR1);
    ASSERT_TRUE(host->wait_for_line("Following the MPRIS player org.mpris.MediaPlayer2.slow", start_limit)) << dump();
    auto now = info_until([](auto& i) { return i.playing; });
    EXPECT_TRUE(now.playing);
    EXPECT_EQ(now.title, "Slow Artist - Slow Title");
    EXPECT_EQ(ask("CHCK", phone::reply_kind::check), bytes_of("Y"));
}

/// Without --mpris the host asks each player whether it plays: the slow one, which keeps its
/// answer back, counts as not playing once its call times out, and the playing mpv is followed;
/// the phone is answered all the while.
TEST_F(mpris_slow_test, AmongSeveralPlayersASlowOneDoesNotHoldTheChoice) {
    test_support::write_wav(r.music / "a.wav", 60);
    test_support::child_options o;
    o.merge_stderr = true;
    test_support::child_process slow(SYSTEM_PYTHON, {SLOW_MPRIS_PLAYER}, o);
    ASSERT_TRUE(slow.wait_for_line("ready", start_limit));
    backends::mpv_player mpv(bus.address(), {(r.music / "a.wav").string()});
    ASSERT_TRUE(mpv.wait_ready());

    start_connected({"--player", "mpris"});
    ASSERT_TRUE(slow.wait_for_line("asked Get PlaybackStatus", start_limit)) << dump();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ask("CHCK", phone::reply_kind::check), bytes_of("Y"));
    ASSERT_TRUE(host->wait_for_line("Following the MPRIS player org.mpris.MediaPlayer2.mpv", start_limit)) << dump();
    for (const auto& l : slow.out_lines()) EXPECT_NE(l, "answered");
    EXPECT_TRUE(info_until([](auto& i) { return i.playing; }).playing);
    slow.signal(SIGUSR1);
}

}  // namespace
}  // namespace e2e
