/*
 * Checks how the control adds, plays, lists and clears entries in the host's active playlist,
 * using a fake player with two playlists of which the second is active. Table rows prepare the
 * rig, run one operation, then compare the recorded requests and the labels left in both
 * playlists. Adding a file goes from the active playlist to the resolver and on to an insert;
 * playing continues with the item count and the default action, and a step that yields nothing
 * ends the chain. The other tests cover selection, the absence of an active playlist, how paths
 * become locations, and the playing index.
 */
#include <gtest/gtest.h>

#include "control_rig.h"

namespace control_tests {
namespace {

using pelorine::foobar_control;

constexpr const char* resolve_x =
    "resolver.process([file:///music/x.flac],filter=1,restrict='',exclude='',parent=null)";

// Unlike a playback row, given receives the whole rig, since these cases also need playlists and
// resolver results. items_after catches an operation that sends the right requests but leaves the
// wrong contents.
struct request_case {
    const char* name;
    std::function<void(rig&)> given;
    std::function<void(foobar_control&)> op;
    requests expected;
    /// Labels of the active playlist (the second) afterwards.
    std::vector<std::string> items_after;
};

void x_resolves_to_one(rig& r) {
    r.two_playlists();
    // The key must match the location built by the control character for character; otherwise the
    // lookup finds no entry and the row turns into the failing case.
    r.player.resolver.results["file:///music/x.flac"] = {&r.player.add_track("x")};
}
void x_resolves_to_two(rig& r) {
    r.two_playlists();
    r.player.resolver.results["file:///music/x.flac"] = {&r.player.add_track("x1"), &r.player.add_track("x2")};
}
void x_resolves_to_none(rig& r) {
    r.two_playlists();
    // An entry with no items is a resolve that succeeds and yields nothing, which differs from
    // having no entry at all as in x_fails. Playing must cope with both.
    r.player.resolver.results["file:///music/x.flac"] = {};
}
// Registers no result for the location, and that is what makes the resolve fail.
void x_fails(rig& r) { r.two_playlists(); }
void x_fails_on_empty_playlist(rig& r) {
    r.two_playlists();
    // Items and selection flags are parallel lists with one flag per item, so they are emptied
    // together.
    r.player.playlists.lists[1].items.clear();
    r.player.playlists.lists[1].selected.clear();
}

TEST(playlist, each_operation_makes_exactly_its_requests_on_the_active_playlist) {
    const std::vector<std::string> before{"b0", "b1", "b2"};
    auto add_x = [](foobar_control& c) { c.add_file("/music/x.flac"); };
    auto play_x = [](foobar_control& c) { c.play_file("/music/x.flac"); };
    // The item to play is found by counting after the insert. Three items plus one give a count of
    // 4, so index 3 is played; with two added the count is 5 and index 4, the last, is played.
    // When nothing was inserted no count is requested and nothing starts, not even the old last
    // item. 0xFFFFFFFF must arrive as 4294967295, neither clamped nor turned into -1.
    const request_case cases[] = {
        {"get_playlist_size",
         &rig::two_playlists,
         [](foobar_control& c) { EXPECT_EQ(c.get_playlist_size(), 3u); },
         {"playlists.get_active", "playlists.item_count(1)"},
         before},
        {"add_file of one item",
         x_resolves_to_one,
         add_x,
         {"playlists.get_active", resolve_x, "playlists.insert(1,end,[x],select=0)"},
         {"b0", "b1", "b2", "x"}},
        {"add_file that fails to resolve", x_fails, add_x, {"playlists.get_active", resolve_x}, before},
        {"play_file of one item plays it",
         x_resolves_to_one,
         play_x,
         {"playlists.get_active", resolve_x, "playlists.insert(1,end,[x],select=1)", "playlists.item_count(1)",
          "playlists.default_action(1,3)"},
         {"b0", "b1", "b2", "x"}},
        {"play_file of several items plays the last",
         x_resolves_to_two,
         play_x,
         {"playlists.get_active", resolve_x, "playlists.insert(1,end,[x1,x2],select=1)", "playlists.item_count(1)",
          "playlists.default_action(1,4)"},
         {"b0", "b1", "b2", "x1", "x2"}},
        {"play_file that fails to resolve inserts and plays nothing",
         x_fails,
         play_x,
         {"playlists.get_active", resolve_x},
         before},
        {"play_file that resolves to no item inserts and plays nothing",
         x_resolves_to_none,
         play_x,
         {"playlists.get_active", resolve_x},
         before},
        {"play_file on an empty playlist plays nothing",
         x_fails_on_empty_playlist,
         play_x,
         {"playlists.get_active", resolve_x},
         {}},
        {"play_item focuses then plays",
         &rig::two_playlists,
         [](foobar_control& c) { c.play_item(0); },
         {"playlists.get_active", "playlists.set_focus(1,0)", "playlists.default_action(1,0)"},
         before},
        {"play_item passes an index beyond the end unchanged",
         &rig::two_playlists,
         [](foobar_control& c) { c.play_item(0xFFFFFFFF); },
         {"playlists.get_active", "playlists.set_focus(1,4294967295)", "playlists.default_action(1,4294967295)"},
         before},
        {"clear_playlist removes every item",
         &rig::two_playlists,
         [](foobar_control& c) { c.clear_playlist(); },
         {"playlists.get_active", "playlists.remove(1,[0,1,2])"},
         {}},
        {"get_playing_index",
         &rig::two_playlists,
         [](foobar_control& c) { c.get_playing_index(); },
         {"playlists.playing_location"},
         before},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        rig r;
        row.given(r);
        EXPECT_EQ(r.run(row.op), row.expected);
        EXPECT_EQ(r.player.playlists.labels(1), row.items_after);
        // The first playlist is not active, so it must come through each operation untouched.
        EXPECT_EQ(r.player.playlists.labels(0), (std::vector<std::string>{"a0", "a1", "a2"}));
    }
}

TEST(playlist, added_items_are_selected_only_when_played) {
    // The same added file goes through both paths, so the selection flag and the start of playback
    // are the differences under test.
    for (bool play : {false, true}) {
        SCOPED_TRACE(play ? "play_file" : "add_file");
        rig r;
        x_resolves_to_one(r);
        r.player.playback.playing = false;
        if (play)
            r.control.play_file("/music/x.flac");
        else
            r.control.add_file("/music/x.flac");
        const auto& list = r.player.playlists.lists[1];
        // The three older items stay unselected; the fourth flag belongs to the new item and is
        // set just for play_file.
        EXPECT_EQ(list.selected, (std::vector<bool>{false, false, false, play}));
        if (play)
            EXPECT_EQ(r.player.playlists.playing, (std::pair<std::size_t, std::size_t>{1, 3}));
        else
            EXPECT_FALSE(r.player.playlists.playing.has_value());
    }
}

// Without an active playlist an operation must stop after its first question. The single expected
// request shows that the resolver and the title compiler are not reached either.
TEST(playlist, without_an_active_playlist_nothing_changes_and_counts_are_zero) {
    const operation ops[] = {
        {"get_playlist_size", [](foobar_control& c) { EXPECT_EQ(c.get_playlist_size(), 0u); }},
        {"get_playlist_titles", [](foobar_control& c) { EXPECT_TRUE(c.get_playlist_titles().empty()); }},
        {"add_file", [](foobar_control& c) { c.add_file("/music/x.flac"); }},
        {"play_file", [](foobar_control& c) { c.play_file("/music/x.flac"); }},
        {"play_item", [](foobar_control& c) { c.play_item(0); }},
        {"clear_playlist", [](foobar_control& c) { c.clear_playlist(); }},
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.name);
        rig r;
        // The file could be resolved here, so the missing playlist is the sole reason for nothing
        // being added.
        x_resolves_to_one(r);
        // infinite_size is the host's index for "no active playlist". Used as a real index it
        // would be far out of range.
        r.player.playlists.active = host::infinite_size;
        EXPECT_EQ(r.run(op.run), requests{"playlists.get_active"});
        EXPECT_EQ(r.player.playlists.labels(0), (std::vector<std::string>{"a0", "a1", "a2"}));
        EXPECT_EQ(r.player.playlists.labels(1), (std::vector<std::string>{"b0", "b1", "b2"}));
        EXPECT_FALSE(r.player.playlists.playing.has_value());
    }
}

// The path is appended byte for byte: no percent-encoding, no change of backslashes, no special
// case for an empty path. Escaping here would hand the resolver a different file name.
TEST(playlist, locations_are_file_scheme_and_the_path_unchanged) {
    const std::pair<std::string, std::string> rows[] = {
        {"/music/x.flac", "file:///music/x.flac"},
        {"C:\\Music\\My Band\\01 A b.mp3", "file://C:\\Music\\My Band\\01 A b.mp3"},
        {"/home/ann/Music\\Jazz\\x.flac", "file:///home/ann/Music\\Jazz\\x.flac"},
        {"/m/%20 ?#&'\"", "file:///m/%20 ?#&'\""},
        {"/m/\xc3\xa9t\xc3\xa9.ogg", "file:///m/\xc3\xa9t\xc3\xa9.ogg"},
        {"", "file://"},
    };
    for (const auto& [path, location] : rows) {
        SCOPED_TRACE(path);
        rig r;
        r.two_playlists();
        r.control.add_file(path);
        // No result is registered, so the operation ends after get_active and process. The
        // assertion also guards the access to the second line below.
        ASSERT_EQ(r.player.log.lines.size(), 2u);
        EXPECT_EQ(r.player.log.lines[1],
                  "resolver.process([" + location + "],filter=1,restrict='',exclude='',parent=null)");
    }
}

TEST(playlist, the_playing_index_counts_within_the_playing_playlist) {
    rig r;
    r.two_playlists();
    // Gives the second playlist an index 3, which the first, with indices 0 to 2, does not have.
    // With the first made active, an answer of 3 can come only from the playing location.
    r.player.playlists.lists[1].items.push_back(&r.player.add_track("b3"));
    r.player.playlists.active = 0;
    r.player.playlists.playing = {{1, 3}};
    EXPECT_EQ(r.control.get_playing_index(), 3u);
    r.player.playlists.playing = {{0, 0}};
    EXPECT_EQ(r.control.get_playing_index(), 0u);
    // Nothing playing: the host gives no index, and the control answers the all-ones "none".
    r.player.playlists.playing.reset();
    EXPECT_EQ(r.control.get_playing_index(), 0xFFFFFFFFu);
}

// The host's playing location is {playlist, item}, so {1, 2} confirms that the entry was started
// in the active playlist, and get_playing_index then reports its second half.
TEST(playlist, play_item_plays_the_chosen_entry) {
    rig r;
    r.two_playlists();
    r.control.play_item(2);
    EXPECT_EQ(r.player.playlists.lists[1].focus, 2u);
    EXPECT_EQ(r.player.playlists.playing, (std::pair<std::size_t, std::size_t>{1, 2}));
    EXPECT_EQ(r.control.get_playing_index(), 2u);
}

}  // namespace
}  // namespace control_tests
