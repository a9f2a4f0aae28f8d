/*
 * Checks the record of locations that failed to play: failed() stores or replaces a reason,
 * played() removes it, and newest() gives the latest failure still kept. The number kept is
 * bounded.
 */
#include "player/runtime/play_failures.h"

#include <gtest/gtest.h>

#include <string>

namespace pelorine::player {
namespace {

TEST(play_failures, keeps_the_last_reason_per_location_until_it_plays) {
    play_failures f;
    EXPECT_FALSE(f.newest());
    f.failed("file:///m/a.wav", "unrecognized file format");
    f.failed("file:///m/b.wav", "the file holds no audio");
    // A second failure of a.wav replaces its reason and makes it the newest again, ahead of b.wav.
    f.failed("file:///m/a.wav", "no such file");
    ASSERT_NE(f.reason("file:///m/a.wav"), nullptr);
    EXPECT_EQ(*f.reason("file:///m/a.wav"), "no such file");
    ASSERT_TRUE(f.newest());
    EXPECT_EQ(f.newest()->location, "file:///m/a.wav");

    // The newest one plays: the one before it is the newest again.
    f.played("file:///m/a.wav");
    EXPECT_EQ(f.reason("file:///m/a.wav"), nullptr);
    ASSERT_TRUE(f.newest());
    EXPECT_EQ(f.newest()->location, "file:///m/b.wav");
    EXPECT_EQ(f.newest()->reason, "the file holds no audio");
    f.played("file:///m/b.wav");
    EXPECT_FALSE(f.newest());
    EXPECT_TRUE(f.empty());
}

TEST(play_failures, keeps_a_bounded_number_and_drops_the_oldest_first) {
    play_failures f;
    const auto n = play_failures::max_kept;
    // Ten more than fit: the first ten, 0 to 9, are dropped, and 10 to n + 9 stay.
    for (std::size_t i = 0; i < n + 10; ++i) f.failed("file:///m/" + std::to_string(i), "bad");
    EXPECT_EQ(f.reason("file:///m/0"), nullptr);
    EXPECT_EQ(f.reason("file:///m/9"), nullptr);
    EXPECT_NE(f.reason("file:///m/10"), nullptr);
    EXPECT_EQ(f.newest()->location, "file:///m/" + std::to_string(n + 9));
    // One location failing over and over neither grows what is kept nor loses the others.
    for (int i = 0; i < 10000; ++i) f.failed("file:///m/10", "again");
    EXPECT_EQ(*f.reason("file:///m/10"), "again");
    // Entry 10 has moved to the newest place, so 11 is now the oldest. It would be the first to go
    // if each repeat took a place of its own.
    EXPECT_NE(f.reason("file:///m/11"), nullptr);
    EXPECT_EQ(f.newest()->location, "file:///m/10");
}

}  // namespace
}  // namespace pelorine::player
