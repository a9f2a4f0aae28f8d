// A real host waiting for its phone: the phone hanging up while idle and during a large reply, the
// device going away and coming back behind the same name (a link re-pointed at a new pty), a host
// started before the phone, a shut-down while waiting, the back-off of its retries on its own
// timers, and many cycles without a descriptor or a thread left behind.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::size_t entries_in(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

/// A descriptor of the test's own, closed at the end of its scope.
class owned_fd {
public:
    explicit owned_fd(int fd) : fd_(fd) {}
    ~owned_fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

class reconnect_test : public e2e_test {
protected:
    /// The port: a link in the test's folder, pointing at the phone's pty (when there is one).
    fs::path port() const { return r.dir.path() / "phone-port"; }

    /// Points the port's link at target, replacing it in one step (a rename), as udev does.
    void point_port_at(const std::string& target) {
        fs::path staged = r.dir.path() / "phone-port.new";
        fs::remove(staged);
        fs::create_symlink(target, staged);
        fs::rename(staged, port());
    }

    /// A new phone behind the port: a fresh pty, the link re-pointed at it.
    void new_phone() {
        r.phone = rig::make_pty();
        point_port_at(r.phone.slave_path());
    }

    /// The phone walks away: the link to its device goes (as udev removes it with the device, so
    /// that the name never points at a pty number another program gets next), and its end of the
    /// pty closes.
    void phone_leaves() {
        fs::remove(port());
        phone::phone_link gone = std::move(r.phone);
    }

    std::size_t count_of(const std::string& line) const {
        auto lines = host->lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    void expect_checks() {
        std::string error;
        EXPECT_EQ(round_trip(r.phone, bytes_of("CHCK"), phone::reply_kind::check, error), bytes_of("Y")) << error;
    }
};

TEST_F(reconnect_test, PhoneLeavingWhileIdleIsNoticedAndTheReturningPhoneIsServed) {
    point_port_at(r.phone.slave_path());
    start(true, port().string());
    ASSERT_TRUE(host->wait_for_line("Activated", start_limit)) << dump();
    expect_checks();

    phone_leaves();
    ASSERT_TRUE(host->wait_for_line("Connection lost", start_limit)) << dump();
    ASSERT_TRUE(host->wait_for_line("Deactivated", start_limit)) << dump();
    // While the device is gone, the retries say why once, not at every turn.
    ASSERT_TRUE(host->wait_for_line("ERROR : Could not connect!", start_limit)) << dump();

    new_phone();
    ASSERT_TRUE(host->wait_for_line("Activated", start_limit, 2)) << dump();
    expect_checks();
    stop_cleanly();

    // Each reason once, each after "Could not connect!", and the retry that succeeded shows the
    // lines of a first connection.
    auto lines = host->lines();
    const std::string reason_start = "ERROR : " + port().string() + ": ";
    std::set<std::string> reasons;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(reason_start, 0) != 0) continue;
        EXPECT_TRUE(reasons.insert(lines[i]).second) << "said twice: " << lines[i] << dump();
        EXPECT_EQ(lines[i - 1], "ERROR : Could not connect!") << dump();
    }
    EXPECT_FALSE(reasons.empty()) << dump();
    EXPECT_EQ(count_of("Connection lost"), 1u) << dump();
    auto last = std::find(lines.rbegin(), lines.rend(), "Activated");
    ASSERT_NE(last, lines.rend());
    EXPECT_EQ(*(last + 1), "Connected.");
    EXPECT_EQ(*(last + 2), "Connecting to serial port " + port().string());
}

TEST_F(reconnect_test, PhoneLeavingDuringALargeReplyIsNoticed) {
    fs::create_directories(r.music);
    for (int d = 0; d < 50; ++d) {
        auto folder = r.music / ("folder " + std::to_string(d));
        fs::create_directory(folder);
        for (int f = 0; f < 100; ++f) std::ofstream(folder / ("track number " + std::to_string(f) + ".wav"));
    }
    point_port_at(r.phone.slave_path());
    start(true, port().string());
    ASSERT_TRUE(host->wait_for_line("Activated", start_limit)) << dump();

    tell("LIST");
    // The listing is under way once its first bytes arrive; the phone leaves in its middle.
    auto first = r.phone.read_until_quiet(milliseconds(50), milliseconds(30000));
    ASSERT_FALSE(first.empty()) << dump();
    phone_leaves();
    ASSERT_TRUE(host->wait_for_line("Connection lost", start_limit)) << dump();

    new_phone();
    ASSERT_TRUE(host->wait_for_line("Activated", start_limit, 2)) << dump();
    expect_checks();
    stop_cleanly();
}

TEST_F(reconnect_test, HostStartedBeforeThePhoneServesItWhenItComes) {
    start(true, port().string());
    ASSERT_TRUE(host->wait_for_line("Deactivated", start_limit)) << dump();
    EXPECT_EQ(host->component_lines(), (strings{"Initializing", "Connecting to serial port " + port().string(),
                                                "ERROR : Could not connect!", "Deactivated"}))
        << dump();
    EXPECT_EQ(count_of("ERROR : " + port().string() + ": No such file or directory"), 1u) << dump();

    point_port_at(r.phone.slave_path());
    ASSERT_TRUE(host->wait_for_line("Activated", start_limit)) << dump();
    expect_checks();
    stop_cleanly();
}

TEST_F(reconnect_test, ShutDownWhileWaitingEndsCleanlyAndPromptly) {
    start(true, port().string());
    ASSERT_TRUE(host->wait_for_line("Deactivated", start_limit)) << dump();
    stop_cleanly();
}

TEST_F(reconnect_test, WaitingUsesNoProcessorTime) {
    start(true, port().string());
    ASSERT_TRUE(host->wait_for_line("Deactivated", start_limit)) << dump();
    auto before = host->cpu_time();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto used = host->cpu_time() - before;
    // Retries at 1, 2 and 4 s are a few system calls each; a spinning retry would use a core.
    EXPECT_LT(used, milliseconds(150)) << "the host used " << used.count() << " ms of CPU in 3 s";
    EXPECT_TRUE(host->running());
    stop_cleanly();
}

// The retries while the port stays busy wait 1, 2, 4, 8 and 16 s, then 30 s, on the host's own
// window timers, here run 40 times faster. The port opens but another program holds its lock, so
// each retry shows as an open of the file. A timer never fires early: each retry comes no sooner
// than the sum of the waits before it, counted from before the host started.
TEST_F(reconnect_test, RetriesBackOffOnTheHostsOwnTimers) {
    constexpr int scale = 40;
    const std::vector<milliseconds> waits{milliseconds(1000), milliseconds(2000),  milliseconds(4000),
                                          milliseconds(8000), milliseconds(16000), milliseconds(30000),
                                          milliseconds(30000)};
    const fs::path busy = r.dir.path() / "busy-port";
    test_support::write_file(busy, "x");
    owned_fd holder(::open(busy.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(holder);
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    owned_fd opens_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(opens_fd);
    ASSERT_GE(::inotify_add_watch(opens_fd.get(), busy.c_str(), IN_OPEN), 0);

    const auto before = std::chrono::steady_clock::now();
    host = std::make_unique<host_process>(r.host_args(true, busy.string()),
                                          strings{"PELORINE_TIMER_SCALE=" + std::to_string(scale)});
    // The first attempt at start, then one a retry.
    std::vector<std::chrono::steady_clock::time_point> opens;
    const auto deadline = before + start_limit;
    while (opens.size() < waits.size() + 1 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{opens_fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(opens_fd.get(), buffer, sizeof buffer);
        const auto now = std::chrono::steady_clock::now();
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if (e->mask & IN_OPEN) opens.push_back(now);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    ASSERT_GE(opens.size(), waits.size() + 1) << dump();
    milliseconds due{0};
    for (std::size_t retry = 1; retry <= waits.size(); ++retry) {
        due += waits[retry - 1] / scale;
        EXPECT_GE(opens[retry] - before, due) << "retry " << retry << " came too soon: the back-off does not grow";
    }
    // Said once, however often it is retried.
    EXPECT_EQ(count_of("ERROR : " + busy.string() + ": Device or resource busy (another program has the port open)"),
              1u)
        << dump();
    stop_cleanly();
}

TEST_F(reconnect_test, HundredCyclesLeaveNoDescriptorOrThreadBehind) {
    point_port_at(r.phone.slave_path());
    start(true, port().string());
    ASSERT_TRUE(host->wait_for_line("Activated", start_limit)) << dump();
    expect_checks();
    const fs::path proc = "/proc/" + std::to_string(host->pid());
    // One cycle first, so that whatever the first reconnection sets up once is counted as before.
    phone_leaves();
    ASSERT_TRUE(host->wait_for_line("Connection lost", start_limit, 1)) << dump();
    new_phone();
    ASSERT_TRUE(host->wait_for_line("Activated", start_limit, 2)) << dump();
    expect_checks();
    const auto fds = entries_in(proc / "fd");
    const auto threads = entries_in(proc / "task");

    for (std::size_t cycle = 2; cycle <= 101; ++cycle) {
        phone_leaves();
        ASSERT_TRUE(host->wait_for_line("Connection lost", start_limit, cycle)) << "cycle " << cycle << dump();
        new_phone();
        ASSERT_TRUE(host->wait_for_line("Activated", start_limit, cycle + 1)) << "cycle " << cycle << dump();
    }
    expect_checks();
    EXPECT_EQ(entries_in(proc / "fd"), fds);
    EXPECT_EQ(entries_in(proc / "task"), threads);
    stop_cleanly();
}

}  // namespace
}  // namespace e2e
