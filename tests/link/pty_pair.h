/*
 * Gives the link tests a pseudo-terminal whose master end they drive by hand, and helpers for
 * names and times. The constructor readies the master and notes the slave's path, which a test
 * hands to the code under test. After that, write and read work on the non-blocking master and
 * wait for it in poll, each wait with a bound. Once close_master has run, the pair can carry no
 * more bytes.
 */
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "host/helpers.h"

namespace link_test {

using bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

/// A pseudo-terminal: the test holds the master side and plays the phone; the code under test
/// opens the slave by its path.
class pty_pair {
public:
    pty_pair() {
        master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        EXPECT_TRUE(master_);
        // Both calls must come before anyone opens the slave, as a locked one refuses to open.
        EXPECT_EQ(::grantpt(master_.get()), 0);
        EXPECT_EQ(::unlockpt(master_.get()), 0);
        char name[128] = {};
        EXPECT_EQ(::ptsname_r(master_.get(), name, sizeof name), 0);
        slave_path_ = name;
        ::fcntl(master_.get(), F_SETFL, ::fcntl(master_.get(), F_GETFL) | O_NONBLOCK);
    }

    const std::string& slave_path() const { return slave_path_; }
    int master() const { return master_.get(); }
    void close_master() { master_.reset(); }

    /// Writes everything, waiting for room as long as it takes.
    void write(const bytes& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t r = ::write(master_.get(), data.data() + done, data.size() - done);
            if (r > 0) {
                done += static_cast<std::size_t>(r);
            } else {
                // No progress was made, so wait for room. The five seconds start anew at each
                // wait, and a failed assertion returns with the rest unsent.
                pollfd p{master_.get(), POLLOUT, 0};
                ASSERT_GE(::poll(&p, 1, 5000), 1) << "the slave side drains nothing";
            }
        }
    }

    /// Reads until n bytes came or `limit` passed.
    bytes read(std::size_t n, milliseconds limit = milliseconds(5000)) {
        bytes out;
        auto deadline = steady::now() + limit;
        while (out.size() < n) {
            // Worked out afresh each round, so that many small arrivals cannot stretch the limit.
            auto left = std::chrono::duration_cast<milliseconds>(deadline - steady::now()).count();
            if (left <= 0) break;
            pollfd p{master_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            std::uint8_t buf[4096];
            // Asks only for what is still missing: with n = 9 and 4 bytes in, at most 5, and later
            // bytes stay queued.
            ssize_t r = ::read(master_.get(), buf, std::min(sizeof buf, n - out.size()));
            if (r > 0) out.insert(out.end(), buf, buf + r);
        }
        // Shorter than n if time ran out; tests use an empty result to show that nothing was sent.
        return out;
    }

private:
    host::unique_fd master_;
    std::string slave_path_;
};

inline std::string upper(const std::string& s) {
    std::string out;
    host::uAddStringUpper(out, s.data(), s.size());
    return out;
}

inline double ms_since(steady::time_point start) {
    return std::chrono::duration<double, std::milli>(steady::now() - start).count();
}

/// CPU time of the calling thread, in milliseconds.
inline double thread_cpu_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // For example, 2 s and 500000000 ns give 2500 ms.
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace link_test
