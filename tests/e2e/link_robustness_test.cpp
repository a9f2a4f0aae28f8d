// What a phone can do to a real host's link without freezing it: a string that never arrives, a
// phone that stops reading a large reply, and line noise. In each case the host goes on serving
// and a SIGTERM ends it promptly.

#include <poll.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class link_robustness_test : public e2e_test {
protected:
    /// A SIGTERM ends the host cleanly. The limit only keeps a frozen host from hanging the test;
    /// bench/link measures how long it takes.
    void expect_prompt_shut_down() {
        host->signal(SIGTERM);
        auto status = host->wait_exit(milliseconds(10000));
        ASSERT_TRUE(status) << "the host did not end on SIGTERM\n" << dump();
        EXPECT_EQ(*status, 0) << dump();
    }
};

TEST_F(link_robustness_test, AStringThatNeverArrivesGivesUpAsAShortRead) {
    start_connected();
    // "PLAY" and a length of 65,535, then silence.
    tell(bytes{'P', 'L', 'A', 'Y', 0xFF, 0xFF});
    ASSERT_TRUE(host->wait_for_line("ERROR : Read error!", start_limit)) << dump();
    // The loop is free again: the phone is answered.
    std::string error;
    EXPECT_EQ(round_trip(r.phone, bytes_of("CHCK"), phone::reply_kind::check, error), bytes_of("Y")) << error;
    expect_prompt_shut_down();
}

TEST_F(link_robustness_test, ShutDownDuringAStringThatNeverArrives) {
    start_connected();
    tell(bytes{'P', 'L', 'A', 'Y', 0xFF, 0xFF});
    // The code is taken at once and its argument read begins on the main thread.
    std::this_thread::sleep_for(milliseconds(300));
    expect_prompt_shut_down();
}

TEST_F(link_robustness_test, APhoneThatStopsReadingALargeReplyDoesNotHoldTheHost) {
    // A folder whose listing is some 600 kB, answered on the main thread.
    auto big = r.music / "big";
    std::filesystem::create_directories(big);
    for (int f = 0; f < 20000; ++f)
        std::ofstream(big / ("a track with a rather long name, number " + std::to_string(f) + ".wav"));
    start_connected();
    tell(with_string("DLST", big.string()));
    // The reply starts; the phone reads nothing more.
    pollfd p{r.phone.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1) << dump();
    expect_prompt_shut_down();
}

TEST_F(link_robustness_test, LineNoiseCostsNoPause) {
    start_connected();
    // 250 codes that no command has: at 100 ms each they would keep the link deaf for 25 s.
    bytes noise;
    for (int i = 0; i < 250; ++i) noise.insert(noise.end(), {'Z', 'Q', 'X', 'W'});
    tell(noise);
    std::string error;
    EXPECT_EQ(round_trip(r.phone, bytes_of("CHCK"), phone::reply_kind::check, error, milliseconds(10000)),
              bytes_of("Y"))
        << error << dump();
    expect_prompt_shut_down();
}

}  // namespace
}  // namespace e2e
