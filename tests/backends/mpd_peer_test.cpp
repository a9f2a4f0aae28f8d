// MPD is outside input: a peer that stalls in the middle of an answer, sends a queue far longer
// than the phone's playlist can count, or a line of 100 MB, never holds the host's main loop; the
// phone is answered throughout, and the host drops the peer and connects again. A real MPD stopped
// with SIGSTOP gets the phone's add once it runs again.

#include <signal.h>

#include <filesystem>

#include "tests/backends/fake_mpd.h"
#include "tests/backends/mpd_server.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

struct peer_case {
    const char* mode;
    /// What the fake says once it misbehaves.
    const char* misbehaving;
    /// A console line (part) of the host's that tells what it made of it.
    const char* host_says;
    /// Whether the host must have dropped the peer and connected again.
    bool reconnects;
    /// PLEN while the peer misbehaves.
    int playlist_length;
};

void PrintTo(const peer_case& c, std::ostream* os) { *os << c.mode; }

class mpd_peer_test : public e2e_test, public ::testing::WithParamInterface<peer_case> {
protected:
    void TearDown() override { stop_if_running(); }
};

TEST_P(mpd_peer_test, ThePhoneIsAnsweredWhileThePeerMisbehaves) {
    const auto& c = GetParam();
    backends::fake_mpd mpd(c.mode, r.dir.path(), r.music);
    start_connected({"--player", "mpd", "--mpd", mpd.socket()});
    ASSERT_TRUE(mpd.said(c.misbehaving));
    // While the peer is still at it (a stalled answer is only released at the end), the phone is
    // answered: each CHCK waits for nothing MPD does.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ask("CHCK", phone::reply_kind::check), bytes_of("Y"));
    if (std::string(c.mode) == "stall") {
        EXPECT_FALSE(mpd.has_said("connection 3")) << "the stall ended early";
    }
    ASSERT_TRUE(host->wait_for(
        [&](auto& lines) {
            for (auto& l : lines)
                if (l.find(c.host_says) != std::string::npos) return true;
            return false;
        },
        start_limit))
        << dump();
    if (c.reconnects) {
        EXPECT_TRUE(mpd.said("connection 2")) << dump();
    }
    EXPECT_EQ(length_reply("PLEN"), c.playlist_length);
    EXPECT_EQ(ask("CHCK", phone::reply_kind::check), bytes_of("Y"));
}

INSTANTIATE_TEST_SUITE_P(
    peers, mpd_peer_test,
    ::testing::Values(peer_case{"stall", "stalling", "(Timeout); reconnecting", true, 0},
                      peer_case{"huge-queue", "connection 1",
                                "MPD's queue holds 10000000 songs; the phone and the web see the first 65535", false,
                                65535},
                      peer_case{"long-line", "sending long line", "(Response line too large); reconnecting", true, 0}),
    [](const auto& info) {
        std::string name = info.param.mode;
        std::erase(name, '-');
        return name;
    });

/// A real MPD stopped (SIGSTOP) while the phone adds: the phone is answered meanwhile, the host
/// drops the silent MPD, and the add is applied once MPD runs again.
class mpd_stopped_test : public e2e_test {
protected:
    void SetUp() override {
        test_support::write_wav(r.music / "a.wav", 30);
        test_support::write_wav(r.music / "b.wav", 30);
        ASSERT_TRUE(mpd.start()) << mpd.log();
        start_connected({"--player", "mpd", "--mpd", mpd.socket()});
        ASSERT_TRUE(host->wait_for_line(
            "Connected to MPD at " + mpd.socket() + " (music directory " + r.music.string() + ")", start_limit))
            << dump();
    }
    void TearDown() override {
        mpd.signal(SIGCONT);
        stop_if_running();
    }
    backends::mpd_server mpd{r.dir.path() / "mpd", r.music};
};

TEST_F(mpd_stopped_test, AnAddMadeWhileMpdIsStoppedIsAppliedWhenItRunsAgain) {
    command(with_string("LADD", phone_path(r.music, {"a.wav"})));
    EXPECT_EQ(length_reply("PLEN"), 1);
    mpd.signal(SIGSTOP);
    tell(with_string("LADD", phone_path(r.music, {"b.wav"})));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ask("CHCK", phone::reply_kind::check), bytes_of("Y"));
    // The host gives up on the silent connection and waits to connect again, the add kept.
    ASSERT_TRUE(host->wait_for_line("ERROR : Lost MPD at " + mpd.socket() + " (Timeout); reconnecting", start_limit))
        << dump();
    EXPECT_EQ(ask("CHCK", phone::reply_kind::check), bytes_of("Y"));
    mpd.signal(SIGCONT);
    EXPECT_EQ(mpd.status_until("%length%", [](auto& s) { return s == "2"; }), "2");
    EXPECT_EQ(mpd.mpc({"playlist", "-f", "%file%"}), "a.wav\nb.wav");
    EXPECT_EQ(length_reply("PLEN"), 2);
    for (auto& l : host->lines()) EXPECT_EQ(l.find("was not applied"), std::string::npos) << l;
}

}  // namespace
}  // namespace e2e
