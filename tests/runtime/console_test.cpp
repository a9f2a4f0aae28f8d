/*
 * Checks what console writes to a descriptor and what it keeps in memory. For the written side a
 * pipe takes the place of standard output, and drain and split_lines turn the received bytes back
 * into lines, which are matched for stamp, prefix and text, also with many threads writing at
 * once. The time stamp and the ring of kept lines are tested without a pipe.
 */
#include "player/runtime/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using pelorine::player::console;

/// Reads everything written to the pipe so far.
std::string drain(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        auto n = read(fd, buf, sizeof buf);
        // Relies on the non-blocking read end: an empty pipe makes read return -1 and ends the
        // loop, where a blocking one would wait for as long as the write end is open.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    // start is now just past the last newline. For "a\nb" it is 2 while the size is 3, which
    // reports the unfinished line.
    EXPECT_EQ(start, text.size()) << "output ends inside a line";
    return lines;
}

// Gives each test its own pipe: fds[0] is read by the test, fds[1] is handed to the console.
class console_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(fds), 0);
        // Only the test's end is non-blocking: the console writes as to any standard output.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        // Room for 1 MiB lets a test write first and read afterwards without the console blocking
        // on a full pipe.
        fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    }
    void TearDown() override {
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2];
};

TEST_F(console_test, lines_are_stamped_and_errors_carry_the_prefix_with_the_text_exactly_as_written) {
    console out(fds[1]);
    struct {
        bool error;
        std::string text;
        std::string shown;
    } cases[] = {
        {false, "Initializing", "Initializing"},
        {true, "Could not connect!", "ERROR : Could not connect!"},
        {false, "", ""},
        {false, "  spaced  ", "  spaced  "},
        {false, "UTF-8 \xe2\x99\xab caf\xc3\xa9", "UTF-8 \xe2\x99\xab caf\xc3\xa9"},
    };
    for (const auto& c : cases) c.error ? out.error(c.text) : out.print(c.text);
    auto lines = split_lines(drain(fds[0]));
    ASSERT_EQ(lines.size(), std::size(cases));
    // The stamp, as in "12:34:56.789 ", is 13 characters with its space, hence the substr(13)
    // below.
    const std::regex stamp("^[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} ");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_search(lines[i], stamp)) << lines[i];
        EXPECT_EQ(lines[i].substr(13), cases[i].shown);
    }
}

TEST(console_time_stamp, is_local_wall_clock_time_to_the_millisecond) {
    // Pinned to UTC, so that the expected texts hold wherever the test runs.
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv. After that, old only tells
    // whether TZ was set at all.
    std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    using std::chrono::milliseconds;
    // 3661005 ms is one hour, one minute, one second and 5 ms; 86399999 is the last millisecond of
    // a day. 1700000000 s leaves 80000 s after whole days, which is 22:13:20.
    struct {
        long long ms_since_epoch;
        const char* text;
    } cases[] = {
        {0, "00:00:00.000 "},
        {3661005, "01:01:01.005 "},
        {86399999, "23:59:59.999 "},
        {1700000000123, "22:13:20.123 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(console::time_stamp(std::chrono::system_clock::time_point(milliseconds(c.ms_since_epoch))), c.text);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library take up the restored zone, so later tests do not run in UTC.
    tzset();
}

TEST_F(console_test, lines_from_many_threads_never_interleave) {
    console out(fds[1]);
    constexpr int threads = 8, per_thread = 400;
    // Long lines make a torn write likely if the writes were not whole.
    const std::string filler(300, 'x');
    std::vector<std::thread> writers;
    std::string collected;
    std::atomic<bool> done{false};
    // The 3200 lines of about 336 bytes exceed the 1 MiB asked for the pipe, so it must be emptied
    // while the writers run or they could block for good.
    std::thread reader([&] {
        while (!done) {
            collected += drain(fds[0]);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Picks up what was written between the last pass and done, which is set only after all
        // writers have been joined.
        collected += drain(fds[0]);
    });
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                auto text = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + filler;
                i % 2 ? out.error(text) : out.print(text);
            }
        });
    for (auto& w : writers) w.join();
    done = true;
    reader.join();

    auto lines = split_lines(collected);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
    // Demands the entire line with exactly 300 x's, so a piece of another line anywhere in it
    // fails the match.
    const std::regex whole("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} (ERROR : )?thread (\\d) line (\\d+) x{300}$");
    // The next line number expected from each thread; the order between threads is left open.
    std::vector<int> next(threads, 0);
    for (const auto& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, whole)) << l.substr(0, 80);
        int t = std::stoi(m[2]), i = std::stoi(m[3]);
        EXPECT_EQ(i, next[t]++) << "lines of one thread out of order";
        EXPECT_EQ(m[1].matched, i % 2 == 1);
    }
}

TEST(console_ring, keeps_the_last_thousand_lines_with_their_sequence_numbers) {
    // With no descriptor to write to, the lines are still numbered and kept.
    console out(-1);
    EXPECT_EQ(out.last_sequence(), 0u);
    EXPECT_TRUE(out.lines_after(0).empty());
    for (int i = 1; i <= 1005; ++i)
        i % 100 == 0 ? out.error("line " + std::to_string(i)) : out.print("line " + std::to_string(i));
    EXPECT_EQ(out.last_sequence(), 1005u);

    auto all = out.lines_after(0);
    ASSERT_EQ(all.size(), console::capacity);
    // Of 1005 lines the first five have been dropped, so the oldest kept is 6.
    EXPECT_EQ(all.front().sequence, 6u);
    EXPECT_EQ(all.front().text, "line 6");
    EXPECT_EQ(all.back().sequence, 1005u);
    for (std::size_t i = 1; i < all.size(); ++i) ASSERT_EQ(all[i].sequence, all[i - 1].sequence + 1);

    // lines_after excludes the given number: after 500 come 501 to 1005, which is 505 lines. A
    // number at or past the last gives none, and first is then not looked at.
    struct {
        std::uint64_t after;
        std::size_t count;
        std::uint64_t first;
    } cases[] = {{1003, 2, 1004}, {1004, 1, 1005}, {1005, 0, 0}, {5000, 0, 0}, {500, 505, 501}};
    for (const auto& c : cases) {
        auto got = out.lines_after(c.after);
        ASSERT_EQ(got.size(), c.count) << "after " << c.after;
        if (c.count) {
            EXPECT_EQ(got.front().sequence, c.first);
        }
    }
    // The first line after 899 is 900, a multiple of 100 and so written through error.
    auto tail = out.lines_after(899);
    ASSERT_FALSE(tail.empty());
    EXPECT_TRUE(tail.front().error) << "line 900 was an error line";
    EXPECT_EQ(tail.front().text, "line 900");
}

}  // namespace
