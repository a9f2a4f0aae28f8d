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

TEST(timed_io, a_socket_peer_that_leaves_is_a_hang_up) {
    // What was sent before the peer left still arrives; then the read ends at once, as hung up.
    struct {
        bytes before_close;
        std::uint32_t expected;
    } const cases[] = {
        {{}, 0},
        {{'P', 'L'}, 2},
    };
    for (const auto& c : cases) {
        socket_pair s;
        ASSERT_EQ(::write(s.peer.get(), c.before_close.data(), c.before_close.size()),
                  static_cast<ssize_t>(c.before_close.size()));
        s.peer.reset();
        pelorine::fd_port port(s.ours.get());
        std::uint8_t buf[4];
        auto r = pelorine::timed_read(port, buf, 4);
        EXPECT_EQ(r.count, c.expected);
        EXPECT_EQ(r.end, pelorine::io_end::hung_up);
    }
}

TEST(timed_io, a_descriptor_that_is_not_open_is_a_hang_up) {
    pelorine::fd_port port(-1);
    std::uint8_t buf[4];
    EXPECT_EQ(pelorine::timed_read(port, buf, 4).end, pelorine::io_end::hung_up);
    EXPECT_EQ(pelorine::timed_write(port, "x", 1).end, pelorine::io_end::hung_up);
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
