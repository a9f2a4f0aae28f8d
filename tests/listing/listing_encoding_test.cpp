// The wire form of listings, the "LIST" roots of a music folders setting, and trees of any depth.

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <memory_resource>
#include <new>

#include "listing_test_support.h"
#include "protocol/listing.h"
#include "protocol/message_buffer.h"

namespace pelorine {
namespace {

using testing::enumeration_order;
using testing::listack_empty;
using testing::listack_reply;
using testing::record;
using testing::temp_tree;

std::string list_reply(const std::string& setting) { return listack_reply(scan_music_folders(setting).get()); }

std::string directory_reply(const std::string& path) {
    return listack_reply(scan_directory(path, "", 0x01, false).get());
}

const std::string end_marker = std::string("\xFF", 1) + '\0';

// The music folder holds a.mp3 and Sub (holding only x.mp3): the "LIST" and "DLST" replies byte
// for byte, in the order the directory gives its two entries.
TEST(ListingReply, ListAndDirectoryListOfAFolderWithAFileAndASubdirectory) {
    temp_tree t;
    t.file("a.mp3");
    t.file("Sub/x.mp3");
    const std::string& folder = t.root();
    const bool file_first = enumeration_order(folder).front() == "a.mp3";

    std::string list = "LISTACK" + record(0x01, folder);
    std::string dlst = list;
    if (file_first) {
        list += record(0x12, "a.mp3") + record(0x41, "Sub") + record(0x22, "x.mp3");
        dlst += record(0x12, "a.mp3") + record(0x43, "Sub");
    } else {
        list += record(0x11, "Sub") + record(0x22, "x.mp3") + record(0x42, "a.mp3");
        dlst += record(0x13, "Sub") + record(0x42, "a.mp3");
    }
    list += end_marker;
    dlst += end_marker;

    EXPECT_EQ(list_reply(folder), list);
    EXPECT_EQ(list.size(), 30 + folder.size());  // 36 bytes for a six-byte folder name
    EXPECT_EQ(directory_reply(folder), dlst);
    EXPECT_EQ(dlst.size(), 23 + folder.size());  // 29 bytes for a six-byte folder name
}

// One entry per directory fixes the order, so a deep tree can be checked byte for byte.
TEST(ListingReply, ChainOfSingleEntriesByteForByte) {
    temp_tree t;
    std::string relative;
    std::string expected = "LISTACK" + record(0x01, t.root());
    for (int level = 0; level < 40; ++level) {
        std::string name = "level" + std::to_string(level);
        relative += name + "/";
        expected += record(0x21, name);
    }
    t.file(relative + "Bj\xC3\xB6rk.flac");
    expected += record(0x22, "Bj\xC3\xB6rk.flac") + end_marker;
    EXPECT_EQ(list_reply(t.root()), expected);
}

TEST(ListingReply, NameOutsideAsciiGoesAsItsUtf8Bytes) {
    temp_tree t;
    t.file("Bj\xC3\xB6rk");
    const std::string reply = directory_reply(t.root());
    const std::string tail = "\x22\x42\x6A\xC3\xB6\x72\x6B";
    EXPECT_EQ(reply, "LISTACK" + record(0x01, t.root()) + tail + '\0' + end_marker);
}

TEST(ListingReply, EmptyFolderIsItsRootRecordAlone) {
    temp_tree t;
    EXPECT_EQ(list_reply(t.root()), "LISTACK" + record(0x01, t.root()) + end_marker);
    EXPECT_EQ(directory_reply(t.root()), "LISTACK" + record(0x01, t.root()) + end_marker);
}

// Settings with and without ";", with empty segments, and with folders that do not exist. A
// folder holding one file shows that each folder's records follow its own record.
TEST(ListingReply, MusicFolderSettings) {
    temp_tree t;
    t.dir("A");
    t.file("B/song.mp3");
    const std::string a = t.path("A"), b = t.path("B"), missing = t.path("missing");
    const std::string two_folders = record(0x01, "") + record(0x11, a) + record(0x41, b) + record(0x22, "song.mp3");

    struct setting_case {
        std::string setting;
        std::string records;  // empty: no tree
    };
    const std::vector<setting_case> cases = {
        {a + ";" + b, two_folders},
        {";" + a + ";;" + b + ";", two_folders},
        {";;" + a + ";" + missing + ";" + b, two_folders},
        {a + ";" + missing, record(0x01, "") + record(0x21, a)},
        {";" + b, record(0x01, "") + record(0x21, b) + record(0x22, "song.mp3")},
        {a, record(0x01, a)},
        {b, record(0x01, b) + record(0x22, "song.mp3")},
        {missing, ""},
        {missing + ";" + t.path("also-missing"), record(0x01, "")},
        {"", ""},
        {";", record(0x01, "")},
        {";;;", record(0x01, "")},
    };
    for (const setting_case& c : cases) {
        SCOPED_TRACE("setting \"" + c.setting + "\"");
        EXPECT_EQ(list_reply(c.setting), "LISTACK" + c.records + end_marker);
        EXPECT_EQ(scan_music_folders(c.setting) == nullptr, c.records.empty());
    }
    EXPECT_EQ(list_reply(missing), listack_empty);
    EXPECT_EQ(listack_empty.size(), 9u);
}

/// Hands out storage up to a fixed total and refuses the rest, as an exhausted heap does.
class limited_memory : public std::pmr::memory_resource {
public:
    explicit limited_memory(std::size_t limit) : left_(limit) {}

private:
    void* do_allocate(std::size_t bytes, std::size_t align) override {
        if (bytes > left_) throw std::bad_alloc();
        left_ -= bytes;
        return std::pmr::new_delete_resource()->allocate(bytes, align);
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
        std::pmr::new_delete_resource()->deallocate(p, bytes, align);
    }
    bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override { return this == &o; }
    std::size_t left_;
};

std::unique_ptr<listing_node> three_songs() {
    auto root = make_listing_node(0x01, "/m/Music");
    root->first_child = make_listing_node(0x12, "first song.mp3");
    root->other_children.push_back(make_listing_node(0x32, "second song.mp3"));
    root->other_children.push_back(make_listing_node(0x42, "third song.mp3"));
    return root;
}

// A buffer that cannot grow takes whole records only, and keeps room for the end marker.
TEST(AppendListing, BufferThatCannotGrowTakesWholeRecordsAndKeepsTheEndMarker) {
    auto tree = three_songs();
    const std::vector<std::string> records = {record(0x01, "/m/Music"), record(0x12, "first song.mp3"),
                                              record(0x32, "second song.mp3"), record(0x42, "third song.mp3")};
    std::string all;
    for (const auto& r : records) all += r;

    for (std::uint32_t capacity : {0u, 7u, 9u, 18u, 19u, 35u, 40u, 7u + 59u + 2u, 7u + 59u + 1u, 100u}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        limited_memory memory(capacity);
        message_buffer buffer(capacity, &memory);
        buffer.append_string("LISTACK");
        append_listing(buffer, tree.get());
        buffer.append_u8(0xFF);
        buffer.append_u8(0x00);

        std::string expected;
        if (capacity >= 7) {
            expected = "LISTACK";
            for (const auto& r : records)
                if (expected.size() + r.size() + 2 <= capacity)
                    expected += r;
                else
                    break;
            if (expected.size() + 2 <= capacity) expected += end_marker;
        }
        EXPECT_EQ(testing::buffer_bytes(buffer), expected);
    }
}

TEST(AppendListing, ListingLargerThanTheFirstStorageGrowsTheBuffer) {
    auto root = make_listing_node(0x01, "/m/Music");
    std::string expected = "LISTACK" + record(0x01, "/m/Music");
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        std::uint8_t code = i == 0 ? 0x12 : i == n - 1 ? 0x42 : 0x32;
        std::string name = "track number " + std::to_string(i) + ".flac";
        expected += record(code, name);
        if (i == 0)
            root->first_child = make_listing_node(code, name);
        else
            root->other_children.push_back(make_listing_node(code, name));
    }
    expected += end_marker;
    ASSERT_GT(expected.size(), 4u * 65536u);
    EXPECT_EQ(listack_reply(root.get()), expected);
}

TEST(AppendListing, NullTreeAppendsNothing) {
    message_buffer buffer(16);
    append_listing(buffer, nullptr);
    EXPECT_EQ(buffer.used(), 0u);
}

// Runs f on a thread with a small stack, so that recursion per level would overflow it.
void on_small_stack(const std::function<void()>& f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&f)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

std::unique_ptr<listing_node> chain(int depth) {
    auto root = make_listing_node(0x01, "root");
    listing_node* tip = root.get();
    for (int i = 0; i < depth; ++i) {
        tip->first_child = make_listing_node(0x21, "d");
        // A second branch on every level, so that both child lists are taken apart.
        if (i % 2 == 0) {
            tip->first_child->code = 0x11;
            tip->other_children.push_back(make_listing_node(0x42, "f"));
        }
        tip = tip->first_child.get();
    }
    return root;
}

TEST(ListingTree, HundredThousandDeepChainIsEncodedAndFreedOnASmallStack) {
    const int depth = 100000;
    on_small_stack([&] {
        auto tree = chain(depth);
        message_buffer buffer(65536);
        append_listing(buffer, tree.get());
        // root, then per level "d" (3 bytes), and on every other level an "f" (3 bytes).
        EXPECT_EQ(buffer.used(), 6u + 3u * depth + 3u * (depth / 2));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 9),
                  record(0x01, "root") + record(0x11, "d"));
        free_listing(std::move(tree));
        chain(depth).reset();  // the destructor alone, too
    });
}

}  // namespace
}  // namespace pelorine
