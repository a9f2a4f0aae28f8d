/*
 * Checks which playlist index order_sequencer picks next, without any player or audio. A test
 * passes in the step, the item count, the current index, a key for the playlist's state and, for
 * grouped orders, a function that names an item's group. Sequential orders are checked as a table
 * of single picks; shuffle and random are checked as long runs in which each pick becomes the next
 * current item. Seeds are fixed, so a run gives the same picks every time.
 */
#include "player/embedded/playback_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace pelorine::player {
namespace {

using opt = std::optional<std::size_t>;
constexpr auto next = order_step::next;
constexpr auto prev = order_step::previous;
// The end of a track is a step of its own because Repeat (track) stays on the item there, while
// next moves on.
constexpr auto end = order_step::end_of_track;

TEST(playback_order, names_and_their_order_are_fixed) {
    std::vector<std::string> names(playback_order_names.begin(), playback_order_names.end());
    // The position of a name is also the number of its enum value, as the failure message further
    // down relies on, so a reordered list would pair orders with the wrong names.
    EXPECT_EQ(names, (std::vector<std::string>{"Default", "Repeat (playlist)", "Repeat (track)", "Random",
                                               "Shuffle (tracks)", "Shuffle (albums)", "Shuffle (folders)"}));
    EXPECT_EQ(playback_order_by_name("Shuffle (albums)"), playback_order::shuffle_albums);
    // Lookup wants the exact name: a different case or a mere prefix gives nullopt, not a near
    // match.
    EXPECT_EQ(playback_order_by_name("shuffle (albums)"), std::nullopt);
    EXPECT_EQ(playback_order_by_name("Repeat"), std::nullopt);
}

// An empty current means nothing is playing; an empty expected means that playback stops.
struct sequential_case {
    playback_order order;
    order_step step;
    std::size_t count;
    opt current;
    opt expected;
};

TEST(playback_order, sequential_orders_move_stop_and_wrap) {
    using o = playback_order;
    const sequential_case cases[] = {
        {o::default_, next, 3, 0, 1},
        {o::default_, next, 3, 2, std::nullopt},  // stops at the end of the playlist
        {o::default_, end, 3, 1, 2},
        {o::default_, end, 3, 2, std::nullopt},
        {o::default_, prev, 3, 2, 1},
        {o::default_, prev, 3, 0, std::nullopt},
        {o::default_, next, 3, 7, 0},  // an index past the end counts as nothing playing
        {o::default_, next, 0, std::nullopt, std::nullopt},
        {o::repeat_playlist, next, 3, 2, 0},
        {o::repeat_playlist, end, 3, 2, 0},
        {o::repeat_playlist, prev, 3, 0, 2},
        {o::repeat_playlist, next, 1, 0, 0},
        {o::repeat_track, end, 3, 1, 1},   // the end of the track repeats it
        {o::repeat_track, next, 3, 1, 2},  // next and previous still move
        {o::repeat_track, next, 3, 2, 0},
        {o::repeat_track, prev, 3, 0, 2},
        {o::repeat_track, end, 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new sequencer for every case keeps history from an earlier pick out of the result. Key
        // and group function have no part in these orders, so a constant and an empty function do.
        order_sequencer s(1);
        s.set_order(c.order);
        EXPECT_EQ(s.pick(c.step, c.count, c.current, 1, {}), c.expected)
            << playback_order_names[static_cast<std::size_t>(c.order)] << " step " << static_cast<int>(c.step)
            << " count " << c.count << " current " << c.current.value_or(99);
    }
}

/// Plays n steps of next from nothing, feeding each pick back as the current item.
std::vector<std::size_t> run(order_sequencer& s, order_step step, std::size_t count, std::size_t n, opt& current,
                             const order_sequencer::group_key_fn& groups = {}) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < n; ++i) {
        // current belongs to the caller, so a second run on the same sequencer goes on from where
        // the first one stopped. The key stays 42 throughout, which tells the sequencer that the
        // playlist has not changed.
        current = s.pick(step, count, current, 42, groups);
        if (!current) break;
        out.push_back(*current);
    }
    return out;
}

TEST(playback_order, shuffle_tracks_plays_each_item_once_per_round) {
    order_sequencer s(7);
    s.set_order(playback_order::shuffle_tracks);
    opt current;
    auto played = run(s, next, 10, 30, current);
    ASSERT_EQ(played.size(), 30u);
    // Round r covers picks r * 10 to r * 10 + 9; ten distinct values among ten picks mean that no
    // item was missed or repeated.
    for (int round = 0; round < 3; ++round) {
        std::set<std::size_t> items(played.begin() + round * 10, played.begin() + round * 10 + 10);
        EXPECT_EQ(items.size(), 10u) << "round " << round;
    }
    // This also covers the seams between rounds: picks 9 and 10 come from different rounds, yet
    // must not be the same item.
    for (std::size_t i = 1; i < played.size(); ++i) {
        EXPECT_NE(played[i], played[i - 1]) << "at " << i;
    }
    // The end of a track moves through the same permutation as next.
    order_sequencer t(7);
    t.set_order(playback_order::shuffle_tracks);
    opt other;
    EXPECT_EQ(run(t, end, 10, 30, other), played);
}

TEST(playback_order, shuffle_previous_goes_back_through_history_and_next_replays_it) {
    order_sequencer s(3);
    s.set_order(playback_order::shuffle_tracks);
    opt current;
    // Twelve picks over eight items reach into a second round, so the five steps back from
    // forward[11] cross the seam between forward[8] and forward[7]. History must therefore outlast
    // a round.
    auto forward = run(s, next, 8, 12, current);
    auto back = run(s, prev, 8, 5, current);
    EXPECT_EQ(back, (std::vector<std::size_t>{forward[10], forward[9], forward[8], forward[7], forward[6]}));
    // Going forward again has to replay the recorded picks up to forward[11] before anything new
    // is drawn.
    auto again = run(s, next, 8, 5, current);
    EXPECT_EQ(again, (std::vector<std::size_t>{forward[7], forward[8], forward[9], forward[10], forward[11]}));

    // At the start of the history previous gives the playing item again.
    order_sequencer fresh(3);
    fresh.set_order(playback_order::shuffle_tracks);
    EXPECT_EQ(fresh.pick(prev, 8, 5, 42, {}), opt(5));
}

TEST(playback_order, shuffle_after_a_jump_starts_a_round_from_the_chosen_item) {
    order_sequencer s(11);
    s.set_order(playback_order::shuffle_tracks);
    opt current;
    run(s, next, 6, 3, current);
    // Nothing but the changed current tells the sequencer about the jump. The five picks that
    // follow, together with item 4, must make up all six items.
    current = 4;  // the user played item 4 directly
    auto rest = run(s, next, 6, 5, current);
    std::set<std::size_t> items(rest.begin(), rest.end());
    items.insert(4);
    EXPECT_EQ(items.size(), 6u) << "the round after the jump covers every other item once";

    // A changed playlist (new key) starts over as well.
    auto changed = s.pick(next, 3, 1, 43, {});
    ASSERT_TRUE(changed);
    EXPECT_LT(*changed, 3u);
    EXPECT_NE(*changed, 1u);
}

TEST(playback_order, seeded_sequencers_repeat_their_choices) {
    for (auto order : {playback_order::random, playback_order::shuffle_tracks}) {
        order_sequencer a(99), b(99);
        a.set_order(order);
        b.set_order(order);
        opt ca, cb;
        EXPECT_EQ(run(a, next, 20, 40, ca), run(b, next, 20, 40, cb));
    }
}

TEST(playback_order, random_picks_from_the_whole_playlist_and_remembers_history) {
    order_sequencer s(5);
    s.set_order(playback_order::random);
    opt current;
    auto played = run(s, next, 5, 500, current);
    std::map<std::size_t, int> seen;
    for (std::size_t i = 0; i < played.size(); ++i) {
        ASSERT_LT(played[i], 5u);
        ++seen[played[i]];
        if (i > 0) {
            EXPECT_NE(played[i], played[i - 1]);
        }
    }
    EXPECT_EQ(seen.size(), 5u);
    for (auto [item, n] : seen) {
        // Five items share 500 picks, 100 each on average, so a floor of 50 catches a skewed
        // choice and still allows for chance.
        EXPECT_GT(n, 50) << item;  // about 125 each
    }
    // The current item is played[499], so the first step back gives played[498].
    auto back = run(s, prev, 5, 3, current);
    EXPECT_EQ(back, (std::vector<std::size_t>{played[498], played[497], played[496]}));

    // The second argument is the item to avoid. With a single item there is no other choice and it
    // is returned all the same; with two items, avoiding 1 leaves only 0.
    EXPECT_EQ(s.random_item(1, 0), 0u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_NE(s.random_item(2, 1), 1u);
    }
}

TEST(playback_order, album_and_folder_shuffle_play_whole_groups_in_order) {
    // Three groups interleaved in the playlist: item i belongs to group i % 3.
    auto groups = [](std::size_t i) { return std::string(1, static_cast<char>('A' + i % 3)); };
    // Both orders get the same key function, since to the sequencer an album and a folder are just
    // items with equal keys.
    for (auto order : {playback_order::shuffle_albums, playback_order::shuffle_folders}) {
        order_sequencer s(21);
        s.set_order(order);
        opt current;
        auto played = run(s, next, 9, 18, current, groups);
        ASSERT_EQ(played.size(), 18u);
        for (int round = 0; round < 2; ++round) {
            std::set<std::string> seen;
            for (int g = 0; g < 3; ++g) {
                // Start of the g-th group in a round: round 1, group 2 gives 9 + 6 = 15, so picks
                // 15 to 17 are that group.
                std::size_t at = static_cast<std::size_t>(round * 9 + g * 3);
                // One group, its items in playlist order.
                EXPECT_EQ(groups(played[at]), groups(played[at + 1]));
                EXPECT_EQ(groups(played[at]), groups(played[at + 2]));
                // Groups are shuffled but their items are not: group B must come out as 1, 4, 7.
                EXPECT_LT(played[at], played[at + 1]);
                EXPECT_LT(played[at + 1], played[at + 2]);
                seen.insert(groups(played[at]));
            }
            EXPECT_EQ(seen.size(), 3u) << "each group once per round";
        }
        // Started from a chosen item, its group plays on from there before the others.
        order_sequencer t(21);
        t.set_order(order);
        // Group B holds 1, 4 and 7, so after item 4 the next pick must be 7; item 1 lies before
        // the starting point.
        opt from = 4;  // group B, second item
        auto after = run(t, next, 9, 1, from, groups);
        EXPECT_EQ(after, std::vector<std::size_t>{7});
    }
}

}  // namespace
}  // namespace pelorine::player
