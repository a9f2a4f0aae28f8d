// Listings through a real host: links in the music folder that fan out end with each folder
// listed once, and a LIST asked while another is written is queued, not waited for.

#include <filesystem>
#include <fstream>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using phone::reply_kind;
namespace fs = std::filesystem;

class listing_test : public e2e_test {
protected:
    void TearDown() override { stop_if_running(); }

    std::vector<phone::listing_entry> listing(const bytes& reply) {
        auto entries = phone::decode_listing(reply);
        EXPECT_TRUE(entries) << phone::to_hex(reply);
        return entries.value_or(std::vector<phone::listing_entry>{});
    }
};

// 25 levels that each link twice to the next: 2^25 paths, which a walk that refuses only the
// folders on its own path never finishes. Each folder is entered once; the second link to it is
// an empty folder.
TEST_F(listing_test, FoldersReachedThroughManyLinksAreListedOnce) {
    const fs::path levels = r.music / ".levels";
    for (int i = 0; i <= 25; ++i) {
        fs::create_directories(levels / std::to_string(i));
        std::ofstream(levels / std::to_string(i) / "track.wav");
    }
    for (int i = 0; i < 25; ++i)
        for (const char* side : {"left", "right"})
            fs::create_directory_symlink("../" + std::to_string(i + 1), levels / std::to_string(i) / side);
    fs::create_directory_symlink(".levels/0", r.music / "top");
    start_connected();

    const auto entries = listing(ask("LIST", reply_kind::listing));
    std::size_t files = 0, entered = 0, empty = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind() == 2) ++files;
        if (entries[i].kind() != 1 || i == 0) continue;
        const bool has_children = i + 1 < entries.size() && entries[i + 1].depth > entries[i].depth;
        ++(has_children ? entered : empty);
    }
    EXPECT_EQ(files, 26u);
    EXPECT_EQ(entered, 26u);  // "top" and the 25 levels below it
    EXPECT_EQ(empty, 25u);    // the second link of each level
    EXPECT_EQ(ask("CHCK", reply_kind::check), bytes_of("Y"));
}

// Three LIST in one burst: the host keeps answering (CHCK), and the three listings arrive whole,
// one after the other.
TEST_F(listing_test, ListingsAskedTogetherArriveWholeInOrder) {
    for (int d = 0; d < 50; ++d) {
        fs::create_directories(r.music / ("folder " + std::to_string(d)));
        for (int f = 0; f < 40; ++f)
            std::ofstream(r.music / ("folder " + std::to_string(d)) / ("track " + std::to_string(f) + ".wav"));
    }
    start_connected();
    const bytes first = ask("LIST", reply_kind::listing);
    ASSERT_GT(first.size(), 2000u * 10);

    tell("LISTLISTLIST");
    phone::reply_timeouts t;
    t.reply = std::chrono::seconds(30);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const phone::reply_result next = r.phone.read_reply(reply_kind::listing, t);
        ASSERT_TRUE(next) << next.bytes.size() << " bytes";
        EXPECT_TRUE(next.bytes == first);
    }
    EXPECT_EQ(ask("CHCK", reply_kind::check), bytes_of("Y"));
}

}  // namespace
}  // namespace e2e
