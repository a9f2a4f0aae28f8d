// A desktop player that is slow to answer holds nothing of the host's: the host starts, connects
// the phone and answers it while the player keeps its answers back, and follows the player once it
// answers.

#include <signal.h>
#include <stdlib.h>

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

}  // namespace
}  // namespace e2e
