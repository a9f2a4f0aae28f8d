#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "link/bluetooth_connection.h"
#include "tests/link/pty_pair.h"

namespace {

using namespace link_test;

/// A connected pair of non-blocking stream sockets: `ours` for the code under test, `peer` for the
/// phone.
struct socket_pair {
    socket_pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        ours.reset(fds[0]);
        peer.reset(fds[1]);
    }
    host::unique_fd ours, peer;
};

struct timed_result {
    std::int32_t count;
    double ms;
    double cpu_ms;
};

timed_result timed_read_of(int fd, std::uint32_t n) {
    std::uint8_t buf[64];
    double cpu = thread_cpu_ms();
    auto start = steady::now();
    std::int32_t count = pelorine::timed_read(fd, buf, n);
    return {count, ms_since(start), thread_cpu_ms() - cpu};
}

TEST(timed_io, a_socket_peer_that_leaves_is_a_silent_link) {
    // What was sent before the peer left still arrives; the read then ends as it would on a
    // silent link: at the gap after the last byte, or at the total time-out when none came.
    struct {
        bytes before_close;
        std::int32_t expected;
        double min_ms;
    } const cases[] = {
        {{}, 0, 235.0},
        {{'P', 'L'}, 2, 95.0},
    };
    for (const auto& c : cases) {
        socket_pair s;
        ASSERT_EQ(::write(s.peer.get(), c.before_close.data(), c.before_close.size()),
                  static_cast<ssize_t>(c.before_close.size()));
        s.peer.reset();
        timed_result r = timed_read_of(s.ours.get(), 4);
        EXPECT_EQ(r.count, c.expected);
        EXPECT_GE(r.ms, c.min_ms);
        EXPECT_LT(r.ms, 2000.0);
        EXPECT_LT(r.cpu_ms, 20.0) << "ms of CPU for one read";
    }
}

TEST(timed_io, a_descriptor_that_is_not_open_is_paced_too) {
    timed_result r = timed_read_of(-1, 4);
    EXPECT_EQ(r.count, 0);
    EXPECT_GE(r.ms, 235.0);
    EXPECT_LT(r.cpu_ms, 20.0);
    EXPECT_EQ(pelorine::timed_write(-1, "x", 1), 0);
}

TEST(timed_io, writing_to_a_socket_whose_peer_left_fails_without_a_signal) {
    // The signal's default action, whatever this process inherited: a write that raised it would
    // end the test process here.
    struct sigaction dfl {
    }, before{};
    dfl.sa_handler = SIG_DFL;
    ASSERT_EQ(::sigaction(SIGPIPE, &dfl, &before), 0);
    socket_pair s;
    s.peer.reset();
    EXPECT_EQ(pelorine::timed_write(s.ours.get(), "ABCD", 4), 0);
    ::sigaction(SIGPIPE, &before, nullptr);
}

TEST(timed_io, a_write_that_finds_no_room_gives_up_at_its_time_out) {
    socket_pair s;
    std::uint8_t block[4096] = {};
    std::size_t filled = 0;
    for (std::size_t chunk : {sizeof block, std::size_t{1}}) {
        while (true) {
            ssize_t r = ::send(s.ours.get(), block, chunk, 0);
            if (r < 0 && errno == EAGAIN) break;
            ASSERT_GT(r, 0);
            filled += static_cast<std::size_t>(r);
        }
    }
    ASSERT_GT(filled, 0u);
    // The peer is open but drains nothing.
    auto start = steady::now();
    EXPECT_EQ(pelorine::timed_write(s.ours.get(), block, 10), 0);
    double ms = ms_since(start);
    EXPECT_GE(ms, 595.0) << "500 + 10 x 10 ms";
    EXPECT_LT(ms, 4000.0);
}

TEST(timed_io, zero_lengths_return_at_once) {
    socket_pair s;
    std::uint8_t b = 0;
    auto start = steady::now();
    EXPECT_EQ(pelorine::timed_read(s.ours.get(), &b, 0), 0);
    EXPECT_EQ(pelorine::timed_write(s.ours.get(), &b, 0), 0);
    EXPECT_LT(ms_since(start), 200.0);
}

}  // namespace
