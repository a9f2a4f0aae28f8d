// The profile's stored data through real hosts and the phone: a profile folder that cannot be
// written runs on what it stores (the link starts on the stored port, the playlist is there), and
// a database the user may not read stops the host without touching it. Beside them, a port the
// user may not open, which access rights decide the same way.
//
// Access rights decide these cases, and root passes every check: run as root, the hosts run as
// the user "nobody" (setpriv), on a rig handed over to that user.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/e2e_support.h"
#include "tools/phone/phone_replies.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using test_support::child_process;
constexpr uid_t nobody = 65534;
constexpr milliseconds limit{30000};

class stored_data_test : public ::testing::Test {
protected:
    void SetUp() override {
        as_root_ = ::geteuid() == 0;
        if (as_root_ && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "as root, these cases need setpriv";
        if (as_root_) {
            // The build must be reachable for that user, and the system must let root drop its rights.
            test_support::child_process probe(
                "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", PELORINE_BINARY, "--version"});
            if (probe.wait_exit(limit) != 0)
                GTEST_SKIP() << "as root, these cases need setpriv to run the host as nobody, and that failed: "
                             << probe.err_text();
        }
        fs::create_directories(r.music);
        test_support::write_wav(r.music / "a.wav", 5);
        test_support::write_wav(r.music / "b.wav", 5);
        test_support::write_wav(r.music / "c.wav", 5);
        if (as_root_) {
            for (const auto& e : fs::recursive_directory_iterator(r.dir.path())) give(e.path());
            give(r.dir.path());
            ::chmod(r.phone.slave_path().c_str(), 0666);
        }
    }
    void TearDown() override {
        if (host && host->running()) {
            host->signal(SIGKILL);
            host->wait_exit(limit);
        }
        // Back to writable, so that the rig's folder can be removed.
        ::chmod(r.profile.c_str(), 0700);
    }

    void give(const fs::path& p) const { EXPECT_EQ(::lchown(p.c_str(), nobody, nobody), 0) << p; }

    void start(std::vector<std::string> args) {
        std::string program = PELORINE_BINARY;
        if (as_root_) {
            args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
            program = "/usr/bin/setpriv";
        }
        host = std::make_unique<child_process>(program, args);
    }
    std::vector<std::string> plain_args() const {
        return {"--profile", r.profile.string(), "--audio", "null", "--http", "off"};
    }

    std::optional<int> playlist_length() {
        std::string error;
        auto reply = round_trip(r.phone, bytes_of("PLEN"), phone::reply_kind::length, error);
        if (!reply) return std::nullopt;
        return phone::decode_length(*reply);
    }
    void ladd(std::initializer_list<std::string> names) {
        ASSERT_TRUE(r.phone.write_all(with_string("LADD", phone_path(r.music, names))));
    }
    std::vector<std::string> lines_with(const std::string& text) const {
        std::vector<std::string> out;
        for (const auto& l : host->out_lines())
            if (l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }
    std::string dump() const {
        std::string out;
        for (const auto& l : host->out_lines()) out += l + "\n";
        return out + host->err_text();
    }

    bool as_root_ = false;
    rig r;
    std::unique_ptr<child_process> host;
};

TEST_F(stored_data_test, a_read_only_profile_runs_on_its_stored_settings_and_playlists) {
    start(r.host_args());
    ASSERT_TRUE(host->wait_for_line("Activated", limit)) << dump();
    ASSERT_TRUE(r.phone.wait_for_peer(limit));
    ladd({"a.wav"});
    ladd({"b.wav"});
    EXPECT_EQ(playlist_length(), 2);
    host->signal(SIGTERM);
    ASSERT_EQ(host->wait_exit(limit), 0) << dump();

    // As root the folder goes back to root (the host's user may then only read it).
    if (as_root_) {
        ASSERT_EQ(::chown(r.profile.c_str(), 0, 0), 0);
    }
    ASSERT_EQ(::chmod(r.profile.c_str(), 0555), 0);
    // No --set: the link comes up only from the stored port and automatic connection.
    start(plain_args());
    ASSERT_TRUE(host->wait_for_line("Activated", limit)) << dump();
    ASSERT_TRUE(r.phone.wait_for_peer(limit));
    EXPECT_EQ(playlist_length(), 2) << "the stored playlist";
    ladd({"c.wav"});
    EXPECT_EQ(playlist_length(), 3) << "changes work, in memory";
    auto errors = lines_with("ERROR : ");
    ASSERT_EQ(errors.size(), 1u) << dump();
    EXPECT_NE(errors[0].find("the profile folder is read-only"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("changes are not kept"), std::string::npos) << errors[0];
    host->signal(SIGTERM);
    EXPECT_EQ(host->wait_exit(limit), 0) << dump();
    EXPECT_TRUE(lines_with("corrupt").empty());
}

// A full disk, for real: the profile is copied onto a small memory file system that is then
// filled, in a mount namespace of the host's own (root only; skipped where that is not allowed).
TEST_F(stored_data_test, a_full_disk_runs_on_the_stored_settings_and_says_why) {
    if (!as_root_) GTEST_SKIP() << "mounting a file system to fill needs root";
    {
        child_process probe("/usr/bin/unshare", {"-m", "--propagation", "private", "true"});
        if (probe.wait_exit(limit) != 0) GTEST_SKIP() << "no mount namespace here: " << probe.err_text();
    }
    start(r.host_args());
    ASSERT_TRUE(host->wait_for_line("Activated", limit)) << dump();
    ASSERT_TRUE(r.phone.wait_for_peer(limit));
    ladd({"a.wav"});
    EXPECT_EQ(playlist_length(), 1);
    host->signal(SIGTERM);
    ASSERT_EQ(host->wait_exit(limit), 0) << dump();

    const auto full = r.dir.path() / "full";
    fs::create_directories(full);
    const std::string script =
        "mount -t tmpfs -o size=1m tmpfs \"$1\" && cp -a \"$2\" \"$1/profile\" && "
        "(dd if=/dev/zero of=\"$1/filler\" bs=4k 2>/dev/null; true) && shift 2 && exec \"$@\"";
    std::vector<std::string> args{"-m",
                                  "--propagation",
                                  "private",
                                  "sh",
                                  "-c",
                                  script,
                                  "sh",
                                  full.string(),
                                  r.profile.string(),
                                  PELORINE_BINARY,
                                  "--profile",
                                  (full / "profile").string(),
                                  "--audio",
                                  "null",
                                  "--http",
                                  "off"};
    host = std::make_unique<child_process>("/usr/bin/unshare", args);
    ASSERT_TRUE(host->wait_for_line("Activated", limit)) << dump();
    ASSERT_TRUE(r.phone.wait_for_peer(limit));
    EXPECT_EQ(playlist_length(), 1) << "the stored playlist";
    auto errors = lines_with("ERROR : ");
    ASSERT_EQ(errors.size(), 1u) << dump();
    EXPECT_NE(errors[0].find("no space left on the device"), std::string::npos) << errors[0];
    host->signal(SIGTERM);
    EXPECT_EQ(host->wait_exit(limit), 0) << dump();
}

// The commonest real failure: a serial port of a group the user is not in (dialout on Debian). The
// host names the reason and the group in the port's error line, once, and waits for the phone.
TEST_F(stored_data_test, a_port_the_user_may_not_open_says_why_and_which_group_to_join) {
    const auto port = r.dir.path() / "ttyS-locked";
    test_support::write_file(port, "");
    if (as_root_) {
        // As a serial port is: root's, read and write for its group.
        const group* g = ::getgrnam("dialout");
        if (!g) g = ::getgrnam("nogroup");
        ASSERT_NE(g, nullptr) << "neither a dialout nor a nogroup group";
        ASSERT_EQ(::chown(port.c_str(), 0, g->gr_gid), 0);
        ASSERT_EQ(::chmod(port.c_str(), 0660), 0);
    } else {
        ASSERT_EQ(::chmod(port.c_str(), 0), 0);
    }
    struct stat st {};
    ASSERT_EQ(::stat(port.c_str(), &st), 0);
    const group* owner = ::getgrgid(st.st_gid);
    ASSERT_NE(owner, nullptr);

    start(r.host_args(true, port.string()));
    ASSERT_TRUE(host->wait_for_line("Deactivated", limit)) << dump();
    const std::string reason =
        "ERROR : " + port.string() + ": Permission denied: add yourself to the " + owner->gr_name + " group";
    EXPECT_EQ(lines_with(reason).size(), 1u) << dump();
    EXPECT_EQ(lines_with("ERROR : Could not connect!").size(), 1u) << dump();
    EXPECT_TRUE(host->running());
    host->signal(SIGTERM);
    EXPECT_EQ(host->wait_exit(limit), 0) << dump();
}

TEST_F(stored_data_test, a_database_the_user_may_not_read_stops_the_host_and_stays_where_it_is) {
    start(r.host_args(false));
    ASSERT_TRUE(host->wait_for_line("profile", limit)) << dump();
    host->signal(SIGTERM);
    ASSERT_EQ(host->wait_exit(limit), 0) << dump();
    const auto file = r.profile / "pelorine.db";
    ASSERT_TRUE(fs::exists(file));
    auto names_in_profile = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(r.profile))
            if (e.path().filename() != "pelorine.lock") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto first_run = names_in_profile();
    if (as_root_) {
        ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    }
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);

    start(plain_args());
    EXPECT_EQ(host->wait_exit(limit), 1) << dump();
    EXPECT_NE(host->err_text().find("pelorine.db: Permission denied"), std::string::npos) << dump();
    // The lock file is the first run's (one host per profile); the database stays as it was.
    EXPECT_EQ(names_in_profile(), first_run) << "nothing renamed, nothing made";
    ::chmod(file.c_str(), 0600);
}

}  // namespace
}  // namespace e2e
