// The scan of real directory trees made by each test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <stop_token>
#include <thread>

#include "listing_test_support.h"
#include "protocol/listing.h"
#include "tests/support/user_rights.h"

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
            // Root reads any folder: the scan runs with an unprivileged user's rights.
            test_support::with_user_file_rights([&] { root = scan_directory(t.root(), "", 0x01, recursive); });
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

/// The directories of a tree with contents listed, and the ones listed as empty directories.
struct directory_count {
    std::size_t entered = 0;
    std::size_t empty = 0;
};

directory_count count_directories(const listing_node& root) {
    directory_count c;
    std::vector<const listing_node*> pending{&root};
    while (!pending.empty()) {
        const listing_node* n = pending.back();
        pending.pop_back();
        if ((n->code & 0x0F) != 0x01) continue;
        auto children = children_of(*n);
        ++(children.empty() ? c.empty : c.entered);
        pending.insert(pending.end(), children.begin(), children.end());
    }
    return c;
}

// Links to directories are followed, but each directory is entered once per walk: a loop, and a
// second link to a directory already listed, are listed as empty directories.
TEST(ScanDirectory, EachDirectoryIsEnteredOnceAndLoopsEnd) {
    temp_tree t;
    t.file("a/f.mp3");
    t.symlink("a/up", "..");
    t.symlink("a/self", ".");
    t.symlink("b", "a");  // the same directory under a second name
    t.symlink("a/abs", t.root());

    auto root = scan_directory(t.root(), "", 0x01, true);
    ASSERT_NE(root, nullptr);
    const listing_node* a = child_named(*root, "a");
    const listing_node* b = child_named(*root, "b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kind_of(a->code), 0x01);
    EXPECT_EQ(kind_of(b->code), 0x01);
    // Whichever the enumeration gives first is listed with its contents, the other is empty.
    ASSERT_NE(children_of(*a).empty(), children_of(*b).empty());
    const listing_node* full = children_of(*a).empty() ? b : a;
    std::vector<std::string> names = child_names(*full);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"f.mp3", "up", "self", "abs"}));
    for (const char* loop : {"up", "self", "abs"}) {
        const listing_node* l = child_named(*full, loop);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(kind_of(l->code), 0x01) << loop;
        EXPECT_TRUE(children_of(*l).empty()) << loop;
    }
}

// Two directories that link to each other, and a chain of 25 levels that each link twice to the
// next (2^25 paths through it): every directory is entered exactly once.
TEST(ScanDirectory, LinkedDirectoriesAreEachEnteredOnce) {
    struct shape {
        const char* name;
        std::size_t directories;  // entered, with the root
        std::size_t links_met_again;
        void (*make)(const temp_tree&);
    };
    const shape cases[] = {
        {"mutual links", 3, 2,
         [](const temp_tree& t) {
             t.file("x/song.ogg");
             t.file("y/tune.ogg");
             t.symlink("x/to_y", "../y");
             t.symlink("y/to_x", "../x");
         }},
        {"chain of double links", 27, 25,
         [](const temp_tree& t) {
             for (int i = 0; i <= 25; ++i) t.file(".levels/" + std::to_string(i) + "/track.mp3");
             t.symlink("top", ".levels/0");
             for (int i = 0; i < 25; ++i) {
                 const std::string next = "../" + std::to_string(i + 1);
                 t.symlink(".levels/" + std::to_string(i) + "/left", next);
                 t.symlink(".levels/" + std::to_string(i) + "/right", next);
             }
         }},
    };
    for (const shape& c : cases) {
        SCOPED_TRACE(c.name);
        temp_tree t;
        c.make(t);
        auto root = scan_directory(t.root(), "", 0x01, true);
        ASSERT_NE(root, nullptr);
        const directory_count count = count_directories(*root);
        EXPECT_EQ(count.entered, c.directories);
        EXPECT_EQ(count.empty, c.links_met_again);
    }
}

// A listing stops at its limits, with a well-formed tree of what fits and the outcome saying so;
// a stop asked for ends the walk at the next directory.
TEST(ScanDirectory, LimitsAndStopEndTheWalk) {
    temp_tree t;
    for (int d = 0; d < 10; ++d)
        for (int f = 0; f < 10; ++f) t.file("d" + std::to_string(d) + "/track " + std::to_string(f) + ".mp3");
    struct limit_case {
        const char* name;
        listing_limits limits;
        std::uint64_t most_records;
        bool cut;
    };
    const limit_case cases[] = {
        {"no limit reached", {}, 111, false},
        {"25 records", {25, 1u << 20}, 25, true},
        {"400 bytes", {1000000, 400}, 400 / 4, true},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        listing_records records;
        const listing_outcome outcome = write_directory_listing(records, t.root(), "", 0x01, true, c.limits);
        EXPECT_TRUE(outcome.listed);
        EXPECT_EQ(outcome.cut_at_limit, c.cut);
        EXPECT_FALSE(outcome.stopped);
        EXPECT_LE(records.count(), c.most_records);
        EXPECT_LE(records.bytes(), c.limits.max_bytes);
        if (!c.cut) {
            EXPECT_EQ(records.count(), c.most_records);
        }
        // Every record of what was written is in the decoded tree: the positions close each list.
        auto root = decode_listing(records.copy());
        ASSERT_NE(root, nullptr);
        std::uint64_t nodes = 0;
        std::vector<const listing_node*> pending{root.get()};
        while (!pending.empty()) {
            const listing_node* n = pending.back();
            pending.pop_back();
            ++nodes;
            auto children = children_of(*n);
            EXPECT_EQ(child_codes(*n).size(), children.size());
            for (std::size_t i = 0; i < children.size(); ++i)
                EXPECT_EQ(children[i]->code & 0xF0, positions_of(children.size())[i]);
            pending.insert(pending.end(), children.begin(), children.end());
        }
        EXPECT_EQ(nodes, records.count());
    }

    std::stop_source stop;
    stop.request_stop();
    listing_records records;
    const listing_outcome outcome = write_directory_listing(records, t.root(), "", 0x01, true, {}, stop.get_token());
    EXPECT_TRUE(outcome.stopped);
    EXPECT_LE(records.count(), 2u);  // the root, and at most the first entry before the first directory
}

// Directories nested past the longest path the system opens: the walk lists what it can open,
// leaves out the rest and says so.
TEST(ScanDirectory, TreeDeeperThanThePathLimitIsCutAndSaysSo) {
    temp_tree t;
    const std::string name(200, 'n');
    // Made through directory descriptors: a path this long cannot be made by its name.
    int fd = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < 30; ++level) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int below = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(below, 0);
        fd = below;
    }
    ::close(fd);

    listing_records records;
    const listing_outcome outcome = write_directory_listing(records, t.root(), "", 0x01, true);
    EXPECT_TRUE(outcome.listed);
    EXPECT_TRUE(outcome.cut_at_path_length);
    const std::uint64_t levels_listed = records.count() - 1;
    EXPECT_GT(levels_listed, 10u);
    EXPECT_LT(levels_listed, 30u);
    // The temporary folder cannot remove what it cannot name either: take the chain apart.
    for (std::uint64_t depth = 30; depth > 0; --depth) {
        int dir = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
        for (std::uint64_t i = 0; i + 1 < depth; ++i) {
            const int below = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(dir);
            dir = below;
        }
        ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
        ::close(dir);
    }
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
