// The scan of real directory trees made by each test.

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "listing_test_support.h"
#include "protocol/listing.h"

namespace pelorine {
namespace {

using testing::child_codes;
using testing::child_named;
using testing::child_names;
using testing::children_of;
using testing::enumeration_order;
using testing::positions_of;
using testing::temp_tree;

std::uint8_t kind_of(std::uint8_t code) { return code & 0x0F; }

// a.mp3, b.txt and Sub (holding only x.mp3): recursive and one-level scans of the same root.
TEST(ScanDirectory, FilesAndSubdirectoryRecursiveAndOneLevel) {
    temp_tree t;
    t.file("a.mp3");
    t.file("b.txt");
    t.file("Sub/x.mp3");
    const std::vector<std::string> order = enumeration_order(t.root());

    struct mode {
        bool recursive;
        std::uint8_t sub_kind;
    };
    for (mode m : {mode{true, 0x01}, mode{false, 0x03}}) {
        SCOPED_TRACE(m.recursive ? "recursive" : "one level");
        auto root = scan_directory(t.root(), "", 0x01, m.recursive);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->code, 0x01);
        EXPECT_EQ(root->name, t.root());
        EXPECT_EQ(child_names(*root), order);
        std::vector<std::uint8_t> codes = child_codes(*root);
        std::vector<std::uint8_t> positions = positions_of(3);
        for (std::size_t i = 0; i < order.size(); ++i) {
            std::uint8_t kind = order[i] == "Sub" ? m.sub_kind : 0x02;
            EXPECT_EQ(codes[i], positions[i] | kind) << order[i];
        }
        const listing_node* sub = child_named(*root, "Sub");
        ASSERT_NE(sub, nullptr);
        if (m.recursive) {
            EXPECT_EQ(child_names(*sub), std::vector<std::string>{"x.mp3"});
            EXPECT_EQ(child_codes(*sub), std::vector<std::uint8_t>{0x22});
        } else {
            EXPECT_EQ(sub->first_child, nullptr);
            EXPECT_TRUE(sub->other_children.empty());
        }
    }
}

// Positions for 1, 2 and 4 entries, with the kinds of files, directories with contents and
// directories listed without contents.
TEST(ScanDirectory, PositionsAndKinds) {
    struct entry {
        const char* name;
        bool directory;
    };
    struct scan_case {
        std::vector<entry> entries;
        std::vector<std::uint8_t> positions;
    };
    const std::vector<scan_case> cases = {
        {{{"only.flac", false}}, {0x20}},
        {{{"only-dir", true}}, {0x20}},
        {{{"one.flac", false}, {"two", true}}, {0x10, 0x40}},
        {{{"1.ogg", false}, {"2", true}, {"3.ogg", false}, {"4", true}}, {0x10, 0x30, 0x30, 0x40}},
    };
    for (const scan_case& c : cases) {
        temp_tree t;
        std::set<std::string> dirs;
        for (const entry& e : c.entries) {
            if (e.directory) {
                t.dir(e.name);
                dirs.insert(e.name);
            } else {
                t.file(e.name);
            }
        }
        const std::vector<std::string> order = enumeration_order(t.root());
        for (bool recursive : {true, false}) {
            SCOPED_TRACE(std::to_string(c.entries.size()) +
                         (recursive ? " entries, recursive" : " entries, one level"));
            auto root = scan_directory(t.root(), "", 0x01, recursive);
            ASSERT_NE(root, nullptr);
            ASSERT_EQ(child_names(*root), order);
            std::vector<std::uint8_t> codes = child_codes(*root);
            for (std::size_t i = 0; i < order.size(); ++i) {
                std::uint8_t kind = dirs.count(order[i]) ? (recursive ? 0x01 : 0x03) : 0x02;
                EXPECT_EQ(codes[i], c.positions[i] | kind) << order[i];
                // Empty directories are in the tree, without children.
                EXPECT_TRUE(children_of(*children_of(*root)[i]).empty());
            }
            // first_child is set exactly when there are children; other_children holds the rest.
            EXPECT_EQ(root->other_children.size(), order.size() - 1);
        }
    }
}

TEST(ScanDirectory, EmptyDirectoryIsANodeWithoutChildren) {
    temp_tree t;
    for (bool recursive : {true, false}) {
        auto root = scan_directory(t.root(), "", 0x01, recursive);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->code, 0x01);
        EXPECT_EQ(root->first_child, nullptr);
        EXPECT_TRUE(root->other_children.empty());
    }
}

TEST(ScanDirectory, DotDirectoriesAreLeftOutAndDotFilesListed) {
    temp_tree t;
    t.file(".git/config");
    t.file(".git/objects/pack");
    t.file(".hidden");
    t.file("song.mp3");
    t.file("Album/.cover.jpg");
    t.dir("Album/.thumbnails");
    for (bool recursive : {true, false}) {
        SCOPED_TRACE(recursive ? "recursive" : "one level");
        auto root = scan_directory(t.root(), "", 0x01, recursive);
        ASSERT_NE(root, nullptr);
        std::vector<std::string> names = child_names(*root);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
                  (std::set<std::string>{".hidden", "song.mp3", "Album"}));
        std::vector<std::uint8_t> codes = child_codes(*root);
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(codes[i] & 0xF0, positions_of(3)[i]) << names[i];
            EXPECT_EQ(kind_of(codes[i]), names[i] != "Album" ? 0x02 : recursive ? 0x01 : 0x03) << names[i];
        }
        if (recursive) {
            const listing_node* album = child_named(*root, "Album");
            ASSERT_NE(album, nullptr);
            EXPECT_EQ(child_names(*album), std::vector<std::string>{".cover.jpg"});
            EXPECT_EQ(child_codes(*album), std::vector<std::uint8_t>{0x22});
        }
    }
}

TEST(ScanDirectory, WhatCannotBeEnumeratedGivesNoTree) {
    temp_tree t;
    t.file("plain.mp3");
    t.symlink("dangling", "nowhere");
    const std::vector<std::string> roots = {t.path("missing"), t.path("plain.mp3"), t.path("dangling"),
                                            t.path("missing/deeper")};
    for (const std::string& r : roots) {
        SCOPED_TRACE(r);
        EXPECT_EQ(scan_directory(r, "", 0x01, true), nullptr);
        EXPECT_EQ(scan_directory(r, "", 0x01, false), nullptr);
    }
}

// The scan of a subdirectory as its parent's scan starts it: the search path is the parent's,
// then the name, then a backslash.
TEST(ScanDirectory, ParentPathAndNameMakeTheSearchPath) {
    temp_tree t;
    t.file("Jazz/Live/x.flac");
    auto node = scan_directory("Live", host::phone_path(t.path("Jazz")) + "\\", 0x31, true);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->code, 0x31);
    EXPECT_EQ(node->name, "Live");
    EXPECT_EQ(child_names(*node), std::vector<std::string>{"x.flac"});
    EXPECT_EQ(scan_directory("Live", host::phone_path(t.root()) + "\\", 0x31, true), nullptr);
}

// Runs the scan on a thread whose file-system user is `nobody`, so that permissions hold even
// for root. False when the thread cannot take that user.
bool scan_as_other_user(const std::string& root, bool recursive, std::unique_ptr<listing_node>& out) {
    bool switched = false;
    std::thread worker([&] {
        const uid_t nobody = 65534;
        ::setfsuid(nobody);
        // setfsuid reports the previous value; asking for an invalid one reports the current one.
        switched = ::setfsuid(static_cast<uid_t>(-1)) == static_cast<int>(nobody);
        if (switched) out = scan_directory(root, "", 0x01, recursive);
        ::setfsuid(0);
    });
    worker.join();
    return switched;
}

// A subdirectory that cannot be enumerated, between two files: it is left out, and the two files
// are first and last. One-level scans do not open subdirectories, so they still list it.
TEST(ScanDirectory, SubdirectoryThatCannotBeEnumeratedIsLeftOut) {
    struct refusal {
        const char* what;
        const char* name;
        bool needs_permissions;
    };
    for (refusal r :
         {refusal{"access refused", "locked", true}, refusal{"its phone path names nothing", "back\\slash", false}}) {
        SCOPED_TRACE(r.what);
        temp_tree t;
        t.file("first.mp3");
        t.file(std::string(r.name) + "/inner.mp3");
        t.file("last.mp3");
        if (r.needs_permissions) t.lock(r.name);
        std::vector<std::string> files = enumeration_order(t.root());
        files.erase(std::find(files.begin(), files.end(), r.name));

        for (bool recursive : {true, false}) {
            std::unique_ptr<listing_node> root;
            if (r.needs_permissions && ::geteuid() == 0) {
                if (!scan_as_other_user(t.root(), recursive, root)) GTEST_SKIP() << "cannot drop file access rights";
            } else {
                root = scan_directory(t.root(), "", 0x01, recursive);
            }
            ASSERT_NE(root, nullptr);
            if (recursive) {
                EXPECT_EQ(child_names(*root), files);
                EXPECT_EQ(child_codes(*root), (std::vector<std::uint8_t>{0x12, 0x42}));
            } else {
                const listing_node* dir = child_named(*root, r.name);
                ASSERT_NE(dir, nullptr);
                EXPECT_EQ(kind_of(dir->code), 0x03);
                EXPECT_EQ(root->other_children.size(), 2u);
            }
        }
    }
}

// A dangling symbolic link is not a directory: it is listed as a file, or left out, and never
// breaks the listing around it.
TEST(ScanDirectory, DanglingSymlinkNamedLikeADirectory) {
    temp_tree t;
    t.file("a.mp3");
    t.symlink("Sub", "gone");
    t.file("z.mp3");
    auto root = scan_directory(t.root(), "", 0x01, true);
    ASSERT_NE(root, nullptr);
    std::vector<std::string> names = child_names(*root);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(child_codes(*root), [&] {
        std::vector<std::uint8_t> expected = positions_of(names.size());
        for (auto& p : expected) p |= 0x02;
        return expected;
    }());
}

// Symbolic links to directories are followed; one that leads back to a directory on the current
// path is listed as an empty directory and not entered again, so the scan ends.
TEST(ScanDirectory, SymlinkLoopsEndAndOtherLinksAreFollowed) {
    temp_tree t;
    t.file("a/f.mp3");
    t.symlink("a/up", "..");
    t.symlink("a/self", ".");
    t.symlink("b", "a");  // not a loop: a is not above b
    t.symlink("a/abs", t.root());

    auto root = scan_directory(t.root(), "", 0x01, true);
    ASSERT_NE(root, nullptr);
    for (const char* dir : {"a", "b"}) {
        SCOPED_TRACE(dir);
        const listing_node* d = child_named(*root, dir);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(kind_of(d->code), 0x01);
        std::vector<std::string> names = child_names(*d);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
                  (std::set<std::string>{"f.mp3", "up", "self", "abs"}));
        for (const char* loop : {"up", "self", "abs"}) {
            const listing_node* l = child_named(*d, loop);
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(kind_of(l->code), 0x01) << loop;
            EXPECT_TRUE(children_of(*l).empty()) << loop;
        }
    }
}

// A loop between two directories that each link to the other, entered from either side.
TEST(ScanDirectory, MutualLinksEnd) {
    temp_tree t;
    t.file("x/song.ogg");
    t.file("y/tune.ogg");
    t.symlink("x/to_y", "../y");
    t.symlink("y/to_x", "../x");
    auto root = scan_directory(t.root(), "", 0x01, true);
    ASSERT_NE(root, nullptr);
    const listing_node* x = child_named(*root, "x");
    ASSERT_NE(x, nullptr);
    const listing_node* to_y = child_named(*x, "to_y");
    ASSERT_NE(to_y, nullptr);
    EXPECT_EQ(child_names(*to_y).size(), 2u);  // tune.ogg and to_x
    const listing_node* back = child_named(*to_y, "to_x");
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(children_of(*back).empty());
}

TEST(ScanDirectory, NamesKeepTheirUtf8Bytes) {
    temp_tree t;
    const std::string bjork = "Bj\xC3\xB6rk";
    t.file(bjork);
    auto root = scan_directory(t.root(), "", 0x01, true);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(child_names(*root), std::vector<std::string>{bjork});
    EXPECT_EQ(child_codes(*root), std::vector<std::uint8_t>{0x22});
}

}  // namespace
}  // namespace pelorine
