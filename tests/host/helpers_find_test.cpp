/*
 * Runs host::uFindFirstFile on real files in a temporary folder and checks the names, directory
 * bits and sizes it reports, and the patterns for which it gives null. The folder tests go through
 * list(), which walks a whole enumeration into a map, so the order in which the file system
 * returns names cannot change the result. Tests of null and of single paths call the function
 * directly, because list() turns null into an empty map.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "host/helpers.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using test_support::temp_dir;

struct entry {
    // Compared as a whole value, so a plain file must report exactly 0 and a directory exactly
    // dir_bit; one extra bit fails the test.
    std::uint32_t attributes;
    std::uint64_t size;
    bool operator==(const entry&) const = default;
};

/// Every entry of an enumeration, by name; the size is asked before the attributes on purpose, so
/// that a size looked up late cannot disturb them.
std::map<std::string, entry> list(const std::string& pattern) {
    std::map<std::string, entry> out;
    auto find = host::uFindFirstFile(pattern.c_str());
    // Null becomes an empty map, which still differs from an empty directory, since that one holds
    // "." and "..".
    if (!find) return out;
    // The first entry is ready as soon as the find object exists, so it is read before find_next()
    // is asked for another.
    do {
        std::uint64_t size = find->file_size();
        out[find->file_name()] = {find->attributes(), size};
    } while (find->find_next());
    return out;
}

constexpr std::uint32_t dir_bit = host::FILE_ATTRIBUTE_DIRECTORY;

TEST(uFindFirstFile, lists_a_directory_with_kinds_and_sizes) {
    temp_dir t{"find"};
    t.sized_file("a.mp3", 3);
    t.sized_file("b.flac", 0);
    t.sized_file("c d \u00e9.ogg", 70000);
    // Puts a file one level down: "sub" must show up in the top listing, but inner.mp3 must not.
    t.sized_file("sub/inner.mp3", 5);
    t.dir(".hidden");
    // Links are reported as what they point to: a directory bit for the folder, size 3 for a.mp3.
    // The dangling one has no target, yet stays listed with 0 and 0.
    fs::create_directory_symlink(t.path() / "sub", t.path() / "link to sub");
    fs::create_symlink(t.path() / "a.mp3", t.path() / "link to a");
    fs::create_symlink(t.path() / "nowhere", t.path() / "dangling");
    ::mkfifo((t.path() / "fifo").c_str(), 0600);

    const std::map<std::string, entry> expected = {
        {".", {dir_bit, 0}},
        {"..", {dir_bit, 0}},
        {"a.mp3", {0, 3}},
        {"b.flac", {0, 0}},
        {"c d \u00e9.ogg", {0, 70000}},
        {"sub", {dir_bit, 0}},
        {".hidden", {dir_bit, 0}},
        {"link to sub", {dir_bit, 0}},
        {"link to a", {0, 3}},
        {"dangling", {0, 0}},
        {"fifo", {0, 0}},
    };
    EXPECT_EQ(list(host::phone_path(t.path().string()) + "\\*.*"), expected);
    // The folder part keeps its forward slashes here and only the tail has backslashes, so both
    // separators must work in one pattern.
    EXPECT_EQ(list(t.path().string() + "\\*.*"), expected) << "native folder with a phone-style tail";
    EXPECT_EQ(list(t.path().string() + "\\sub\\*.*"),
              (std::map<std::string, entry>{{".", {dir_bit, 0}}, {"..", {dir_bit, 0}}, {"inner.mp3", {0, 5}}}));
    EXPECT_EQ(list(t.path().string() + "\\link to sub\\*.*").count("inner.mp3"), 1u);
}

TEST(uFindFirstFile, empty_directory_opens_with_its_dot_entries) {
    temp_dir t{"find"};
    t.dir("empty");
    EXPECT_EQ(list(t.path().string() + "\\empty\\*.*"),
              (std::map<std::string, entry>{{".", {dir_bit, 0}}, {"..", {dir_bit, 0}}}));
}

TEST(uFindFirstFile, what_cannot_be_read_gives_null) {
    temp_dir t{"find"};
    std::string file = t.sized_file("f.mp3", 1);
    // In order: a missing folder, a file used as if it were a folder, a missing plain path and an
    // empty pattern.
    for (const std::string& pattern :
         {t.path().string() + "\\missing\\*.*", file + "\\*.*", t.path().string() + "\\missing.mp3", std::string()})
        EXPECT_EQ(host::uFindFirstFile(pattern.c_str()), nullptr) << pattern;
    EXPECT_EQ(host::uFindFirstFile(nullptr), nullptr);
}

TEST(uFindFirstFile, unreadable_directory_gives_null) {
    temp_dir t{"find"};
    // The child below runs under another user id and needs execute permission here to reach
    // "locked"; without it, null would come from this folder instead.
    fs::permissions(t.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    std::string locked = t.dir("locked");
    t.sized_file("locked/x.mp3", 1);
    // Must follow the creation of x.mp3, which needs write access to the folder.
    fs::permissions(locked, fs::perms::none);
    std::string pattern = locked + "\\*.*";
    if (::geteuid() != 0) {
        EXPECT_EQ(host::uFindFirstFile(pattern.c_str()), nullptr);
        return;
    }
    // Root reads every directory; an unprivileged child sees what a user would.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group ids go first, because after the user id is dropped the process may no longer
        // change them. _exit() leaves at once, so the child runs none of the parent's exit
        // handlers or destructors.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        ::_exit(host::uFindFirstFile(pattern.c_str()) == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the directory was listed; 2: could not drop privileges";
}

TEST(uFindFirstFile, plain_path_gives_that_one_entry) {
    temp_dir t{"find"};
    std::string file = t.sized_file("Jazz/so what.flac", 1234);
    std::string dir = t.dir("Jazz");
    // The entry found through the link carries the link's own name but the size of its target,
    // 1234.
    std::string link = (t.path() / "Jazz/alias.flac").string();
    fs::create_symlink(file, link);

    struct {
        std::string pattern;
        const char* name;
        entry expected;
    } const cases[] = {
        {host::phone_path(file), "so what.flac", {0, 1234}},
        {t.path().string() + "\\Jazz\\so what.flac", "so what.flac", {0, 1234}},
        {link, "alias.flac", {0, 1234}},
        {dir, "Jazz", {dir_bit, 0}},
        {dir + "\\", "Jazz", {dir_bit, 0}},
    };
    for (const auto& c : cases) {
        auto find = host::uFindFirstFile(c.pattern.c_str());
        ASSERT_NE(find, nullptr) << c.pattern;
        EXPECT_STREQ(find->file_name(), c.name) << c.pattern;
        EXPECT_EQ((entry{find->attributes(), find->file_size()}), c.expected) << c.pattern;
        EXPECT_FALSE(find->find_next());
    }
}

TEST(uFindFirstFile, sizes_above_4_gib_are_whole) {
    temp_dir t{"find"};
    std::string path = (t.path() / "long.flac").string();
    // 5 GiB is 5368709120 bytes; cut to 32 bits it would read 1073741824, so a lost high half
    // shows.
    constexpr std::uint64_t five_gib = 5ull << 30;
    {
        host::unique_fd fd(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(five_gib)), 0);  // sparse: takes no space
    }
    auto single = host::uFindFirstFile(path.c_str());
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->file_size(), five_gib);
    EXPECT_EQ(list(t.path().string() + "\\*.*").at("long.flac").size, five_gib);
}

}  // namespace
