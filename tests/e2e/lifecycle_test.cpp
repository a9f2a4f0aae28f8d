// A real host's start-up and shut-down with the component: the console lines in order, ports that
// cannot be opened, the phone hanging up, and a shut-down while a listing is being sent to a phone
// that does not read.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <thread>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

enum class port_kind { pty, pty_upper_case, missing, busy };

struct startup_case {
    const char* name;
    bool auto_connect;
    port_kind port;
    /// "PORT" stands for the port setting.
    strings lines;
};

/// Names the case in test listings instead of dumping its bytes.
void PrintTo(const startup_case& c, std::ostream* os) { *os << c.name; }

class startup_test : public e2e_test, public ::testing::WithParamInterface<startup_case> {};

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

TEST_P(startup_test, WritesItsLinesInOrderAndShutsDownCleanly) {
    const auto& c = GetParam();
    std::string port = r.phone.slave_path();
    if (c.port == port_kind::pty_upper_case) port = upper(port);
    if (c.port == port_kind::missing) port = (r.dir.path() / "no-such-port").string();
    // Another program holds the port exclusively.
    int holder = -1;
    if (c.port == port_kind::busy) {
        holder = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    strings expected = c.lines;
    for (auto& l : expected)
        if (auto at = l.find("PORT"); at != std::string::npos) l.replace(at, 4, port);

    start(c.auto_connect, port);
    ASSERT_TRUE(host->wait_for_component_lines(expected.size(), start_limit)) << dump();
    // Nothing more comes, and the host keeps running whatever the link did.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(host->component_lines(), expected) << dump();
    EXPECT_TRUE(host->running());
    if (c.auto_connect && (c.port == port_kind::pty || c.port == port_kind::pty_upper_case)) {
        std::string error;
        EXPECT_EQ(round_trip(r.phone, bytes_of("CHCK"), phone::reply_kind::check, error), bytes_of("Y")) << error;
    }

    stop_cleanly();
    auto all = expected;
    all.insert(all.end(), {"Deactivated", "Terminating", "Deactivated"});
    EXPECT_EQ(host->component_lines(), all);
    if (holder >= 0) ::close(holder);
}

INSTANTIATE_TEST_SUITE_P(
    cases, startup_test,
    ::testing::Values(
        startup_case{"manual_connection", false, port_kind::pty, {"Initializing", link_off}},
        startup_case{"automatic_connection",
                     true,
                     port_kind::pty,
                     {"Initializing", "Connecting to serial port PORT", "Connected.", "Activated"}},
        // The preferences page stores the port name upper-cased; the device must still open.
        startup_case{"upper_case_port",
                     true,
                     port_kind::pty_upper_case,
                     {"Initializing", "Connecting to serial port PORT", "Connected.", "Activated"}},
        startup_case{"no_such_port",
                     true,
                     port_kind::missing,
                     {"Initializing", "Connecting to serial port PORT", "ERROR : Could not connect!", "Deactivated"}},
        startup_case{"port_in_use",
                     true,
                     port_kind::busy,
                     {"Initializing", "Connecting to serial port PORT", "ERROR : Could not connect!", "Deactivated"}}),
    [](const auto& info) { return std::string(info.param.name); });

class lifecycle_test : public e2e_test {};

TEST_F(lifecycle_test, PhoneHangingUpLeavesTheHostIdleAndAlive) {
    start_connected();
    // The phone goes away: its end of the link closes.
    r.phone_leaves();
    std::this_thread::sleep_for(milliseconds(300));
    auto before = host->cpu_time();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto used = host->cpu_time() - before;

    EXPECT_TRUE(host->running()) << dump();
    // A reader spinning on the hung-up port would use the better part of a core.
    EXPECT_LT(used, milliseconds(200)) << "the host used " << used.count() << " ms of CPU in 2 s";
    stop_cleanly();
}

TEST_F(lifecycle_test, ShutDownDuringALargeListingDoesNotWaitForAPhoneThatStoppedReading) {
    // 20,000 files in 200 folders.
    std::filesystem::create_directories(r.music);
    for (int d = 0; d < 200; ++d) {
        auto folder = r.music / ("folder " + std::to_string(d));
        std::filesystem::create_directory(folder);
        for (int f = 0; f < 100; ++f) std::ofstream(folder / ("track number " + std::to_string(f) + ".wav"));
    }
    start_connected();

    tell("LIST");
    // The listing is being written once its first bytes arrive. The phone reads nothing, so the
    // listing worker is blocked in its write when the host is told to shut down: the shut-down
    // wakes the write instead of waiting for a phone that may never read again.
    pollfd p{r.phone.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1) << dump();
    std::this_thread::sleep_for(milliseconds(100));
    stop_cleanly();
}

}  // namespace
}  // namespace e2e
