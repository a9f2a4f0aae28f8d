#include "link/bluetooth_connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/fakes/fake_host.h"
#include "tests/link/pty_pair.h"

namespace {

using namespace link_test;
using pelorine::bluetooth_connection;

const std::string connecting = "Connecting to serial port ";
const std::string timeouts_error = "ERROR : Couldn't set timeouts on port, check your settings";

class bluetooth_connection_test : public ::testing::Test {
protected:
    /// A connection opened on the pty's slave.
    void open(bluetooth_connection& c, const std::string& name) {
        c.set_port(name);
        ASSERT_TRUE(c.connect()) << name;
    }

    /// One byte each way, to show that the connection talks to this pty.
    void expect_talks_to(bluetooth_connection& c, pty_pair& p) {
        p.write({0x5A});
        std::uint8_t in = 0;
        EXPECT_EQ(c.read(&in, 1), 1);
        EXPECT_EQ(in, 0x5A);
        std::uint8_t out = 0xA5;
        EXPECT_EQ(c.write(&out, 1), 1);
        EXPECT_EQ(p.read(1), bytes{0xA5});
    }

    fakes::fake_host host;
    pty_pair pty;
};

TEST_F(bluetooth_connection_test, opens_the_port_by_any_spelling_of_its_name) {
    std::string bare = pty.slave_path().substr(std::string("/dev/").size());  // "pts/N"
    for (const std::string& name : {pty.slave_path(), upper(pty.slave_path()), bare, upper(bare)}) {
        host.clear_lines();
        bluetooth_connection c;
        open(c, name);
        EXPECT_EQ(host.lines(), (std::vector<std::string>{connecting + name, "Connected."}));
        expect_talks_to(c, pty);
        c.disconnect();
    }
}

TEST_F(bluetooth_connection_test, a_port_that_cannot_be_opened_fails_quietly) {
    for (std::string name : {"", "/dev/pelorine-no-such-port", "COM0", "pelorine-no-such-port"}) {
        host.clear_lines();
        bluetooth_connection c;
        c.set_port(name);
        EXPECT_FALSE(c.connect()) << name;
        EXPECT_EQ(host.lines(), std::vector<std::string>{connecting + name}) << "no message of its own";
        c.disconnect();
        c.disconnect();
    }
}

TEST_F(bluetooth_connection_test, the_port_is_exclusive_until_disconnected) {
    bluetooth_connection first, second;
    open(first, pty.slave_path());
    second.set_port(upper(pty.slave_path()));
    EXPECT_FALSE(second.connect()) << "a second open of the same device";

    first.disconnect();
    {
        // The exclusive flag of the terminal must go with the port, or nobody but root could
        // open it again while the other side stays.
        host::unique_fd slave(::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(slave);
        int exclusive = -1;
        ASSERT_EQ(::ioctl(slave.get(), TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
    }
    ASSERT_TRUE(second.connect());
    expect_talks_to(second, pty);
}

TEST_F(bluetooth_connection_test, disconnect_twice_and_reconnect_with_a_new_port) {
    pty_pair other;
    bluetooth_connection c;
    open(c, pty.slave_path());
    c.set_port(other.slave_path());  // takes effect at the next connect only
    expect_talks_to(c, pty);
    c.disconnect();
    c.disconnect();
    ASSERT_TRUE(c.connect());
    expect_talks_to(c, other);
    c.disconnect();
    ASSERT_TRUE(c.connect());  // the same object opens and closes many times in one run
    expect_talks_to(c, other);
}

TEST_F(bluetooth_connection_test, a_device_that_is_not_a_terminal_stays_open_with_an_error_line) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelorine-port-XXXXXX").string();
    host::unique_fd file(::mkstemp(pattern.data()));
    ASSERT_TRUE(file);

    bluetooth_connection c;
    c.set_port(pattern);
    EXPECT_TRUE(c.connect());
    EXPECT_EQ(host.lines(), (std::vector<std::string>{connecting + pattern, timeouts_error}));
    EXPECT_EQ(c.write("abc", 3), 3);
    c.disconnect();
    std::ifstream in(pattern);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");
    std::filesystem::remove(pattern);
}

TEST_F(bluetooth_connection_test, bytes_pass_unchanged_both_ways) {
    // Line endings, interrupt and flow-control characters, NUL, and bytes above 0x7F: a terminal
    // that was left in its cooked mode would turn, swallow or act on each of these.
    const bytes special = {0x0A, 0x0D, 0x03, 0x11, 0x13, 0x00, 0xFF, 0x04, 0x1A, 0x1C, 0x7F, 0x15, 0x0D, 0x0A, 0x80};
    bluetooth_connection c;
    open(c, pty.slave_path());

    pty.write(special);
    bytes got(special.size());
    EXPECT_EQ(c.read(got.data(), static_cast<std::uint32_t>(got.size())), static_cast<std::int32_t>(special.size()));
    EXPECT_EQ(got, special);

    EXPECT_EQ(c.write(special.data(), static_cast<std::uint32_t>(special.size())),
              static_cast<std::int32_t>(special.size()));
    EXPECT_EQ(pty.read(special.size()), special);
    EXPECT_TRUE(pty.read(1, milliseconds(150)).empty()) << "nothing added, no echo";
}

TEST_F(bluetooth_connection_test, a_silent_link_ends_a_read_at_its_total_time_out) {
    bluetooth_connection c;
    open(c, pty.slave_path());
    std::uint8_t buf[4];
    auto start = steady::now();
    EXPECT_EQ(c.read(buf, 4), 0);
    double ms = ms_since(start);
    EXPECT_GE(ms, 235.0) << "200 + 10 x 4 ms";
    EXPECT_LT(ms, 2000.0);
}

TEST_F(bluetooth_connection_test, a_pause_after_some_bytes_ends_a_read_early) {
    bluetooth_connection c;
    open(c, pty.slave_path());
    std::uint8_t buf[40];  // total time-out 600 ms, far from the 100 ms gap
    pty.write({'S', 'E'});
    auto start = steady::now();
    EXPECT_EQ(c.read(buf, sizeof buf), 2);
    double ms = ms_since(start);
    EXPECT_GE(ms, 95.0) << "the gap is counted from the last byte received";
    EXPECT_LT(ms, 450.0) << "ended by the gap, not by the total time-out";
    EXPECT_EQ(buf[0], 'S');
    EXPECT_EQ(buf[1], 'E');
}

TEST_F(bluetooth_connection_test, a_full_read_returns_at_once_and_leaves_the_rest) {
    bluetooth_connection c;
    open(c, pty.slave_path());
    double fastest = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
        pty.write({'I', 'N', 'F', 'O', 'V', 'O'});
        std::uint8_t code[4] = {};
        auto start = steady::now();
        ASSERT_EQ(c.read(code, 4), 4);
        fastest = std::min(fastest, ms_since(start));
        EXPECT_EQ(std::string(code, code + 4), "INFO");
        std::uint8_t rest[2] = {};
        ASSERT_EQ(c.read(rest, 2), 2);
        EXPECT_EQ(std::string(rest, rest + 2), "VO");
    }
    EXPECT_LT(fastest, 90.0) << "a read that has its bytes must not wait for a gap";
}

// On a busy machine the reader may be held off the processor past the gap while the bytes keep
// coming; they still count, so the read still runs to its total time-out. Only a phone that really
// fell silent for the gap (this test's own thread held up that long) ends it sooner.
TEST_F(bluetooth_connection_test, a_steady_trickle_cannot_stretch_a_read_past_its_total_time_out) {
    bluetooth_connection c;
    open(c, pty.slave_path());
    std::atomic<bool> stop{false};
    std::atomic<double> longest_pause_ms{0};
    std::thread phone([&] {
        auto last = steady::now();
        while (!stop) {
            pty.write({'x'});
            longest_pause_ms = std::max(longest_pause_ms.load(), ms_since(last));
            last = steady::now();
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    std::uint8_t buf[200];  // total time-out 2200 ms; a byte every 20 ms brings about 110
    auto start = steady::now();
    std::int32_t got = c.read(buf, sizeof buf);
    double ms = ms_since(start);
    stop = true;
    phone.join();
    EXPECT_GT(got, 0);
    EXPECT_LT(got, 200);
    EXPECT_LT(ms, 6000.0);
    const bool phone_fell_silent = longest_pause_ms >= 90.0;
    EXPECT_TRUE(ms >= 2195.0 || phone_fell_silent)
        << "ended on a gap after " << ms << " ms, though the phone wrote at least every " << longest_pause_ms.load()
        << " ms";
}

TEST_F(bluetooth_connection_test, a_phone_that_hangs_up_is_reported_and_reads_end_at_once) {
    bluetooth_connection c;
    open(c, pty.slave_path());
    pty.close_master();
    // The link says it is gone, and no later read or write waits for anything.
    std::uint8_t buf[4];
    EXPECT_EQ(c.read(buf, 4), 0);
    EXPECT_TRUE(c.hung_up());
    EXPECT_EQ(c.read(buf, 4), 0);
    EXPECT_EQ(c.write("ABCD", 4), 0);
    // A new connect starts afresh.
    pty_pair next;
    c.set_port(next.slave_path());
    ASSERT_TRUE(c.connect());
    EXPECT_FALSE(c.hung_up());
    expect_talks_to(c, next);
}

TEST_F(bluetooth_connection_test, wake_ends_a_read_and_a_write_that_wait) {
    bluetooth_connection c;
    open(c, pty.slave_path());
    // A body read that would otherwise wait out its first-byte bound, and a write to a phone that
    // reads nothing (the pty's buffer is full), each on a thread of its own.
    std::vector<std::uint8_t> body(65535);
    std::int32_t read_count = -1;
    std::thread reader([&] { read_count = c.read(body.data(), static_cast<std::uint32_t>(body.size())); });
    bytes big(1 << 20, 'x');
    std::int32_t written = -1;
    std::thread writer([&] { written = c.write(big.data(), static_cast<std::uint32_t>(big.size())); });
    c.wake();
    reader.join();
    writer.join();
    EXPECT_EQ(read_count, 0);
    EXPECT_LT(written, static_cast<std::int32_t>(big.size()));
    EXPECT_FALSE(c.hung_up()) << "woken is not hung up";
    // Until the next connect, nothing waits.
    EXPECT_EQ(c.read(body.data(), 4), 0);
    pty_pair next;
    c.set_port(next.slave_path());
    ASSERT_TRUE(c.connect());
    expect_talks_to(c, next);
}

TEST_F(bluetooth_connection_test, a_large_write_reaches_the_phone_intact) {
    bluetooth_connection c;
    open(c, pty.slave_path());
    bytes data(64 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
    bytes received;
    std::thread phone([&] { received = pty.read(data.size(), milliseconds(20000)); });
    EXPECT_EQ(c.write(data.data(), static_cast<std::uint32_t>(data.size())), static_cast<std::int32_t>(data.size()));
    phone.join();
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
}

TEST_F(bluetooth_connection_test, send_writes_the_bytes_given_only) {
    bluetooth_connection c;
    open(c, pty.slave_path());
    const std::uint8_t storage[64] = {'F', 'I', 'N', 'F', 'A', 'C', 'K', 0x0D, 0x0A, 'Z', 'Z'};
    EXPECT_EQ(c.send({storage, 9}), 9);
    EXPECT_EQ(pty.read(9), (bytes{'F', 'I', 'N', 'F', 'A', 'C', 'K', 0x0D, 0x0A}));
    EXPECT_TRUE(pty.read(1, milliseconds(200)).empty()) << "nothing beyond the used length";
}

}  // namespace
