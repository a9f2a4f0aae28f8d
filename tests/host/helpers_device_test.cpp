/*
 * Tests how a port or file name typed in any case becomes a real path, how that path is opened,
 * and what is reported when the open fails. Temporary folders of ordinary files stand in for /dev,
 * and a pseudo-terminal is used where a real terminal is needed. Most opens go through
 * open_exclusive, and how long the returned descriptor lives decides whether the next open may
 * succeed. The failure text describes the calling thread's latest device open, so each test reads
 * it before opening again.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_rights.h"

namespace {

namespace fs = std::filesystem;

// Builds the wrongly cased spellings the tests look up. uAddStringUpper appends to its output,
// which is why out starts empty.
std::string upper(const std::string& s) {
    std::string out;
    host::uAddStringUpper(out, s.data(), s.size());
    return out;
}

using test_support::temp_dir;

/// A fake /dev with serial ports, a Bluetooth port, a pseudo-terminal and a mixed-case name.
class resolve_device_test : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto name : {"ttyS0", "ttyS3", "ttyS10", "rfcomm0", "pts/3", "MixedCase", "COM7"}) root.file(name, "x");
    }
    std::string dev(const std::string& rel) const { return (root.path() / rel).string(); }

    temp_dir root{"dev"};
};

TEST_F(resolve_device_test, names_resolve_under_the_device_root) {
    // COM numbers count from 1 and ttyS numbers from 0, so COM11 is looked up as ttyS10. The bad
    // numbers cover zero, none, a negative one and one too large for a 32-bit integer. The other
    // names are matched against the files, ignoring case.
    struct {
        const char* name;
        std::string expected;
    } const cases[] = {
        {"COM1", dev("ttyS0")},
        {"com4", dev("ttyS3")},
        {"COM11", dev("ttyS10")},
        {"COM7", ""},  // COMn always means ttyS(n-1), even when a file of that name exists
        {"COM2", ""},  // ttyS1 does not exist
        {"COM0", ""},  // no port 0, and no file COM0
        {"COM", ""},
        {"COM-1", ""},
        {"COM99999999999999999999", ""},
        {"rfcomm0", dev("rfcomm0")},
        {"RFCOMM0", dev("rfcomm0")},
        {"pts/3", dev("pts/3")},
        {"PTS/3", dev("pts/3")},
        {"mixedcase", dev("MixedCase")},
        {"MIXEDCASE", dev("MixedCase")},
        {"rfcomm1", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(host::resolve_device(c.name, root.path().string()), c.expected) << c.name;
}

TEST_F(resolve_device_test, absolute_paths_match_component_by_component) {
    // The root passed below does not exist, so a match shows that an absolute path is looked up
    // without it.
    std::string file = root.file("Sub Dir/Port0", "x");
    // The exact path comes back as it is; a path that only matches ignoring case comes back with the
    // names as the file system spells them.
    EXPECT_EQ(host::resolve_device(file, "/nonexistent"), file);
    EXPECT_EQ(host::resolve_device(upper(file), "/nonexistent"), file);
    // The first miss is in the last name (PORT0X), the second in a folder on the way (NOPE).
    // Either one makes the whole result empty.
    EXPECT_EQ(host::resolve_device(upper(file) + "X", "/nonexistent"), "");
    EXPECT_EQ(host::resolve_device(upper(root.path().string()) + "/NOPE/PORT0", "/nonexistent"), "");
}

TEST_F(resolve_device_test, the_default_root_is_dev) {
    EXPECT_EQ(host::resolve_device("null"), "/dev/null");
    EXPECT_EQ(host::resolve_device("NULL"), "/dev/null");
    EXPECT_EQ(host::resolve_device("/DEV/NULL"), "/dev/null");
}

// Share mode 0 asks for sole use. The result is empty on failure and closes the file when
// destroyed, so a caller must keep it in a variable to go on holding the port.
host::unique_fd open_exclusive(const std::string& path) {
    return host::uCreateFile(path.c_str(), host::GENERIC_READ | host::GENERIC_WRITE, 0, nullptr, host::OPEN_EXISTING, 0,
                             0);
}

TEST(uCreateFile, devices_open_non_blocking_close_on_exec_and_exclusive) {
    temp_dir dir{"dev"};
    std::string port = dir.file("port", "x");
    // The upper-case path after the prefix makes the open depend on the lookup that ignores case.
    std::string device = std::string(host::device_prefix) + upper(port);

    host::unique_fd first = open_exclusive(device);
    ASSERT_TRUE(first) << device;
    EXPECT_TRUE(::fcntl(first.get(), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(first.get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(::fcntl(first.get(), F_GETFL) & O_ACCMODE, O_RDWR);

    // first is still open here, so both the exclusive and the shared attempt must fail.
    EXPECT_FALSE(open_exclusive(device));
    EXPECT_FALSE(host::uCreateFile(device.c_str(), host::GENERIC_READ, 1, nullptr, host::OPEN_EXISTING, 0, 0))
        << "a shared open while an exclusive one holds the device";
    first.reset();
    EXPECT_TRUE(open_exclusive(device)) << "the device is free again once closed";
}

TEST(uCreateFile, shared_opens_coexist_and_keep_exclusive_ones_out) {
    temp_dir dir{"dev"};
    std::string file = dir.file("f", "x");
    auto shared = [&] {
        return host::uCreateFile(file.c_str(), host::GENERIC_READ, 3, nullptr, host::OPEN_EXISTING, 0, 0);
    };
    // Both stay open to the end of the test, so the exclusive open below meets two shared holders.
    host::unique_fd a = shared(), b = shared();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    EXPECT_FALSE(open_exclusive(file));
    // Read access alone must not give a writable descriptor.
    EXPECT_EQ(::fcntl(a.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
}

TEST(uCreateFile, files_open_by_phone_path_and_missing_names_fail) {
    temp_dir dir{"dev"};
    std::string file = dir.file("sub/f.txt", "x");
    host::unique_fd fd = open_exclusive(host::phone_path(file));
    ASSERT_TRUE(fd);
    char c = 0;
    EXPECT_EQ(::read(fd.get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
    // Without the device prefix the file is opened blocking, unlike the device in the first test.
    EXPECT_FALSE(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK);

    // In order: the prefix with no name, a port number that is never valid, a missing device, a
    // missing file and an empty name.
    for (const std::string& bad : {std::string(host::device_prefix), std::string(host::device_prefix) + "COM0",
                                   std::string(host::device_prefix) + (dir.path() / "missing").string(),
                                   (dir.path() / "missing").string(), std::string()})
        EXPECT_FALSE(open_exclusive(bad)) << bad;
    EXPECT_FALSE(host::uCreateFile(nullptr, host::GENERIC_READ, 0, nullptr, host::OPEN_EXISTING, 0, 0));
}

TEST(uCreateFile, terminals_are_opened_exclusively) {
    host::unique_fd master(::posix_openpt(O_RDWR | O_NOCTTY));
    ASSERT_TRUE(master);
    // The other end of the pair cannot be opened until grantpt and unlockpt have succeeded on the
    // master.
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    char name[128];
    ASSERT_EQ(::ptsname_r(master.get(), name, sizeof name), 0);

    host::unique_fd port = open_exclusive(std::string(host::device_prefix) + name);
    ASSERT_TRUE(port);
    int exclusive = 0;
    // TIOCGEXCL reads back the terminal's exclusive mode, which the kernel applies to programs
    // that know nothing of our locks.
    ASSERT_EQ(::ioctl(port.get(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1) << "other programs, which take no lock, must be kept out too";
    EXPECT_FALSE(open_exclusive(std::string(host::device_prefix) + name));
}

}  // namespace

namespace {

// Unlike resolve_device, a missing name still gives a path, so there is something to show the
// user. COM4 becomes /dev/ttyS3 by arithmetic alone.
TEST(device_path, names_the_device_whether_or_not_it_exists) {
    struct {
        const char* name;
        const char* expected;
    } const cases[] = {
        {"/dev/null", "/dev/null"},
        {"/DEV/NULL", "/dev/null"},  // found, so its real spelling
        {"/dev/rfcomm-pelorine-none", "/dev/rfcomm-pelorine-none"},
        {"rfcomm-pelorine-none", "/dev/rfcomm-pelorine-none"},
        {"COM4", "/dev/ttyS3"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(host::device_path(c.name), c.expected) << c.name;
}

TEST(device_open_failure, says_why_in_the_systems_words) {
    temp_dir dir;
    std::string port = dir.file("port", "x");
    const std::string missing = (dir.path() / "no-such-port").string();
    EXPECT_FALSE(open_exclusive(std::string(host::device_prefix) + missing));
    EXPECT_EQ(host::device_open_failure(), missing + ": No such file or directory");

    host::unique_fd holder = open_exclusive(std::string(host::device_prefix) + port);
    ASSERT_TRUE(holder);
    // A successful open clears the text left by the failure before it.
    EXPECT_EQ(host::device_open_failure(), "");
    EXPECT_FALSE(open_exclusive(std::string(host::device_prefix) + port));
    EXPECT_EQ(host::device_open_failure(), port + ": Device or resource busy (another program has the port open)");
}

// The commonest real failure: a serial port of a group the user is not in. Root would open it,
// so the open runs with an unprivileged user's rights.
TEST(device_open_failure, a_port_the_user_may_not_open_says_so) {
    temp_dir dir;
    std::string locked = dir.file("locked", "x");
    if (::geteuid() == 0) {
        // As a serial port is: root's, read and write for its group (dialout), in a folder open to all.
        const group* g = ::getgrnam("dialout");
        // getgrnam returns null for an unknown group, and not every system has dialout.
        if (!g) g = ::getgrnam("nogroup");
        ASSERT_NE(g, nullptr) << "neither a dialout nor a nogroup group";
        ASSERT_EQ(::chown(locked.c_str(), 0, g->gr_gid), 0);
        ASSERT_EQ(::chmod(locked.c_str(), 0660), 0);
        // The unprivileged user must be able to pass through the folder, so that the refusal comes
        // from the file itself.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    } else {
        // With no mode bits set, even the file's owner is refused, so an ordinary user needs no
        // other account.
        ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    }
    struct stat st {};
    ASSERT_EQ(::stat(locked.c_str(), &st), 0);
    // The group is read back from the file, so the expected text fits both branches above.
    const group* owner = ::getgrgid(st.st_gid);
    ASSERT_NE(owner, nullptr);
    const std::string expected = locked + ": Permission denied: add yourself to the " + owner->gr_name + " group";

    // Starts as true so that the test fails if the lambda never runs.
    bool opened = true;
    std::string failure;
    test_support::with_user_file_rights([&] {
        opened = static_cast<bool>(open_exclusive(std::string(host::device_prefix) + locked));
        failure = host::device_open_failure();  // kept per thread
    });
    EXPECT_FALSE(opened);
    EXPECT_EQ(failure, expected);
}

}  // namespace
