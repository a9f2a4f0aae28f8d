// A pseudo-terminal that hung up never comes back: the system gives its number to the next program
// that asks for one. A real host whose phone's pty went is shown a stranger's new pty of the same
// number and does not open it, whether its port names the pty directly or through a link left
// pointing at it; a link re-pointed at another pty is still followed. A host started on a pty
// that is not there does not wait for it.

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

/// Longer than the host's first retry while it waits for its port.
constexpr milliseconds watch_window{2500};

class pty_gone_test : public e2e_test {
protected:
    void TearDown() override { stop_if_running(); }

    /// Another program's pty that got `path`'s number: new ptys are made (and kept in `others`)
    /// until one has it. Nothing when some other program took the number first.
    std::optional<phone::phone_link> stranger_at(const std::string& path) {
        // Made directly, not through the rig, which passes over numbers that a program (this
        // test's host) was told to open: that number is the one wanted here.
        for (int i = 0; i < 64; ++i) {
            std::string error;
            auto pty = phone::phone_link::create_pty(error);
            if (!pty) return std::nullopt;
            if (pty->slave_path() == path) return std::move(*pty);
            others.push_back(std::move(*pty));
        }
        return std::nullopt;
    }

    std::size_t count_of(const std::string& line) const {
        auto lines = host->lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    std::vector<phone::phone_link> others;
};

TEST_F(pty_gone_test, a_pty_named_directly_is_not_waited_for_nor_reopened) {
    const std::string pts = r.phone.slave_path();
    start(true, pts);
    ASSERT_TRUE(host->wait_for_line("Activated", start_limit)) << dump();
    ASSERT_TRUE(r.phone.wait_for_peer(start_limit));
    { phone::phone_link gone = std::move(r.phone); }
    ASSERT_TRUE(host->wait_for_line("Connection lost", start_limit)) << dump();
    const std::string said = "The pseudo-terminal " + pts +
                             " hung up and does not come back: the system gives its number to the next program "
                             "that asks for one, so the port is not opened again; Connect opens it";
    ASSERT_TRUE(host->wait_for_line(said, start_limit)) << dump();

    auto stranger = stranger_at(pts);
    if (!stranger) GTEST_SKIP() << "another program took " << pts << " first";
    EXPECT_FALSE(stranger->wait_for_peer(watch_window)) << "the host opened a stranger's pty\n" << dump();
    EXPECT_EQ(count_of("Connecting to serial port " + pts), 1u) << dump();
    EXPECT_TRUE(host->running());
}

// A host started on a pty path whose pty is not there: no waiting for that number. The number is
// one the system never hands out (above its limit of pseudo-terminals), so that no other test's
// pty can be behind it while this one runs.
TEST_F(pty_gone_test, a_host_started_on_a_gone_pty_does_not_wait_for_its_number) {
    const std::string pts = "/dev/pts/999999";
    ASSERT_FALSE(fs::exists(pts));
    start(true, pts);
    const std::string said = pts +
                             " is a pseudo-terminal that is gone: the system gives its number to the next program "
                             "that asks for one, so the host does not wait for it; Connect tries again";
    ASSERT_TRUE(host->wait_for_line(said, start_limit)) << dump();
    EXPECT_EQ(host->component_lines(), (strings{"Initializing", "Connecting to serial port " + pts,
                                                "ERROR : Could not connect!", "Deactivated"}))
        << dump();
    EXPECT_TRUE(host->running());
}

TEST_F(pty_gone_test, a_link_left_at_the_gone_pty_is_refused_and_a_re_pointed_one_followed) {
    const fs::path port = r.dir.path() / "phone-port";
    const std::string pts = r.phone.slave_path();
    fs::create_symlink(pts, port);
    start(true, port.string());
    ASSERT_TRUE(host->wait_for_line("Activated", start_limit)) << dump();
    ASSERT_TRUE(r.phone.wait_for_peer(start_limit));
    { phone::phone_link gone = std::move(r.phone); }
    ASSERT_TRUE(host->wait_for_line("Connection lost", start_limit)) << dump();

    auto stranger = stranger_at(pts);
    if (!stranger) GTEST_SKIP() << "another program took " << pts << " first";
    // The retries look, find the stranger's pty behind the link, and say why they leave it.
    const std::string refused = "ERROR : " + port.string() + ": the pseudo-terminal " + pts +
                                " hung up; a new one of that number is another program's, so it is not opened "
                                "(Connect opens the port again)";
    ASSERT_TRUE(host->wait_for_line(refused, milliseconds(40000))) << dump();
    EXPECT_FALSE(stranger->peer_present()) << dump();

    // The phone comes back on a pty of its own, and the link is pointed at it.
    r.phone = rig::make_pty();
    const fs::path staged = r.dir.path() / "phone-port.new";
    fs::create_symlink(r.phone.slave_path(), staged);
    fs::rename(staged, port);
    ASSERT_TRUE(host->wait_for_line("Activated", milliseconds(40000), 2)) << dump();
    EXPECT_EQ(ask("CHCK", phone::reply_kind::check), bytes_of("Y"));
    EXPECT_FALSE(stranger->peer_present());
}

}  // namespace
}  // namespace e2e
