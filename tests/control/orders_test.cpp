/*
 * Checks how the control maps shuffle and repeat onto the host's playback orders, a list of names
 * with one active index. Setting either one searches the list for a name and activates its index;
 * reading either one fetches the active name and looks for a word in it. The tests replace the
 * fake's list and active index, then check the index or the request log.
 */
#include <gtest/gtest.h>

#include "control_rig.h"

namespace control_tests {
namespace {

using pelorine::foobar_control;

// at() throws when the active index is outside the list, so a bad index fails the test instead of
// reading past the end.
std::string active_name(rig& r) { return r.player.playlists.orders.at(r.player.playlists.active_order); }

TEST(orders, selection_asks_the_count_before_every_comparison_and_stops_at_the_first_match) {
    rig r;
    // The match is at index 4, so the count is asked five times, once before each name, and not
    // again after the match.
    EXPECT_EQ(r.run([](foobar_control& c) { c.set_shuffle(true); }),
              (requests{"playlists.order_count", "playlists.order_name(0)", "playlists.order_count",
                        "playlists.order_name(1)", "playlists.order_count", "playlists.order_name(2)",
                        "playlists.order_count", "playlists.order_name(3)", "playlists.order_count",
                        "playlists.order_name(4)", "playlists.set_order(4)"}));
    // Neither name fits the repeat order, so the search ends when the third count shows no index
    // 2. No set_order follows, and the active order stays as it was.
    r.player.playlists.orders = {"Default", "Random"};
    r.player.playlists.active_order = 1;
    EXPECT_EQ(r.run([](foobar_control& c) { c.set_repeat(true); }),
              (requests{"playlists.order_count", "playlists.order_name(0)", "playlists.order_count",
                        "playlists.order_name(1)", "playlists.order_count"}));
    EXPECT_EQ(r.player.playlists.active_order, 1u);
}

TEST(orders, a_name_selects_the_first_order_that_begins_with_it_byte_for_byte) {
    // Lies beyond every list in the table, so it cannot be mistaken for an index that was
    // selected.
    constexpr std::size_t unchanged = 99;
    struct row {
        const char* name;
        std::vector<std::string> orders;
        std::string requested;
        std::size_t expected;
    };
    // The order's name must begin with the request, not the reverse: "Default" picks "Default
    // order" at 0 before the exact name at 1. The row with the zero byte passes the length 8 (3 +
    // 1 + 4) because the string would otherwise be built as plain "Def".
    const row rows[] = {
        {"exact name", {"Random", "Default"}, "Default", 1},
        {"a longer name that begins with it comes first", {"Default order", "Default"}, "Default", 0},
        {"the first of several prefixes wins", {"Shuffle (tracks) A", "Shuffle (tracks) B"}, "Shuffle (tracks)", 0},
        {"case matters", {"default", "shuffle (tracks)", "Default"}, "Default", 2},
        {"an order name shorter than the request is no match", {"Def", "Default"}, "Default", 1},
        {"a zero byte ends the order's name", {std::string("Def\0ault", 8), "Default"}, "Default", 1},
        {"the request is not a prefix of the name", {"Repeat (track)", "Repeat (playlist)"}, "Repeat (playlist)", 1},
        {"no such order", {"Default", "Random"}, "Shuffle (tracks)", unchanged},
        {"an empty list", {}, "Default", unchanged},
        {"an empty request matches the first order", {"Random", "Default"}, "", 0},
    };
    for (const auto& x : rows) {
        SCOPED_TRACE(x.name);
        rig r;
        r.player.playlists.orders = x.orders;
        r.player.playlists.active_order = unchanged;
        r.control.set_order_by_name(x.requested);
        EXPECT_EQ(r.player.playlists.active_order, x.expected);
    }
}

TEST(orders, shuffle_and_repeat_share_the_one_active_order) {
    rig r;
    r.control.set_repeat(true);
    EXPECT_EQ(active_name(r), "Repeat (playlist)");
    EXPECT_TRUE(r.control.is_repeat());
    EXPECT_FALSE(r.control.is_shuffle());

    r.control.set_shuffle(true);
    EXPECT_EQ(active_name(r), "Shuffle (tracks)");
    EXPECT_FALSE(r.control.is_repeat());
    EXPECT_TRUE(r.control.is_shuffle());

    // Repeat is active when shuffle is switched off, and it is lost as well: switching off selects
    // "Default" whatever was active.
    r.control.set_repeat(true);
    r.control.set_shuffle(false);
    EXPECT_EQ(active_name(r), "Default");
    EXPECT_FALSE(r.control.is_repeat());

    // The same the other way round: switching repeat off ends shuffle.
    r.control.set_shuffle(true);
    r.control.set_repeat(false);
    EXPECT_EQ(active_name(r), "Default");
    EXPECT_FALSE(r.control.is_shuffle());
}

TEST(orders, default_is_taken_by_prefix_from_the_hosts_list) {
    rig r;
    // Index 1 only begins with "Default" while index 2 matches exactly; the expected 1 shows that
    // the earlier one wins.
    r.player.playlists.orders = {"Shuffle (tracks)", "Default order", "Default"};
    r.player.playlists.active_order = 0;
    r.control.set_shuffle(false);
    EXPECT_EQ(r.player.playlists.active_order, 1u);
}

TEST(orders, shuffle_and_repeat_read_as_case_sensitive_substrings_of_the_active_name) {
    struct row {
        std::string order;
        bool shuffle;
        bool repeat;
    };
    // Reading is looser than selecting: the word may stand anywhere in the name, so
    // "NoShuffleHere" counts as shuffle and one name can be both.
    const row rows[] = {
        {"Shuffle (albums)", true, false},
        {"Repeat (track)", false, true},
        {"Default", false, false},
        {"Random", false, false},
        {"My Repeat and Shuffle", true, true},
        {"NoShuffleHere", true, false},
        {"shuffle (tracks)", false, false},
        {"REPEAT", false, false},
        {"", false, false},
    };
    for (const auto& x : rows) {
        SCOPED_TRACE(x.order);
        rig r;
        // The name under test sits at index 1, so reading the first order instead of the active
        // one would show in the log.
        r.player.playlists.orders = {"Default", x.order};
        r.player.playlists.active_order = 1;
        EXPECT_EQ(r.run([&](foobar_control& c) { EXPECT_EQ(c.is_shuffle(), x.shuffle); }),
                  (requests{"playlists.order_active", "playlists.order_name(1)"}));
        // Both requests appear again, so the name fetched for is_shuffle is not reused.
        EXPECT_EQ(r.run([&](foobar_control& c) { EXPECT_EQ(c.is_repeat(), x.repeat); }),
                  (requests{"playlists.order_active", "playlists.order_name(1)"}));
    }
}

TEST(orders, an_active_order_without_a_name_reads_as_neither) {
    rig r;
    r.player.playlists.orders = {"Shuffle (tracks)"};
    // The list has a single entry, so index 3 is out of range; both queries must then answer
    // false.
    r.player.playlists.active_order = 3;  // the host answers no name for it
    EXPECT_FALSE(r.control.is_shuffle());
    EXPECT_FALSE(r.control.is_repeat());
}

}  // namespace
}  // namespace control_tests
