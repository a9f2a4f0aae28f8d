/*
 * Checks the titles the control produces for the active playlist and for the playing track. The
 * format set by set_title_format is kept as text and compiled on each request, then applied to
 * each playlist item or handed to the player. The fake formats a track as the script, a slash and
 * the track's label, so the results show which script and which track were used. Playlist titles
 * end in a line feed, while the now-playing title does not.
 */
#include <gtest/gtest.h>

#include "control_rig.h"

namespace control_tests {
namespace {

using pelorine::foobar_control;
using titles = std::vector<std::string>;

TEST(titles, one_title_per_item_in_order_each_with_one_line_feed) {
    rig r;
    r.two_playlists();
    r.control.set_title_format("%title%");
    // The answer is checked inside the operation so that a single call yields both the titles and
    // the request list. The script is compiled before the items are fetched.
    EXPECT_EQ(r.run([](foobar_control& c) {
        EXPECT_EQ(c.get_playlist_titles(), (titles{"%title%/b0\n", "%title%/b1\n", "%title%/b2\n"}));
    }),
              (requests{"playlists.get_active", "compiler.compile('%title%')", "playlists.get_all_items(1)",
                        "track(b0).format_title('%title%',hook=null,filter=null)",
                        "track(b1).format_title('%title%',hook=null,filter=null)",
                        "track(b2).format_title('%title%',hook=null,filter=null)"}));
}

TEST(titles, an_empty_playlist_gives_an_empty_list) {
    rig r;
    r.two_playlists();
    r.control.clear_playlist();
    // The script is still compiled for an empty playlist; there is simply no format_title request
    // after the fetch.
    EXPECT_EQ(r.run([](foobar_control& c) { EXPECT_TRUE(c.get_playlist_titles().empty()); }),
              (requests{"playlists.get_active", "compiler.compile('')", "playlists.get_all_items(1)"}));
}

TEST(titles, the_script_is_compiled_once_per_call_whatever_the_playlist_size) {
    rig r;
    r.player.playlists.add_playlist("big");
    r.player.playlists.active = 0;
    auto& items = r.player.playlists.lists[0].items;
    // Thousands of items make a compile per item obvious: the count would be 5000 instead of 1.
    for (int i = 0; i < 5000; ++i) items.push_back(&r.player.add_track(std::string("t").append(std::to_string(i))));
    r.control.set_title_format("F");

    auto list = r.control.get_playlist_titles();
    ASSERT_EQ(list.size(), 5000u);
    EXPECT_EQ(list.front(), "F/t0\n");
    EXPECT_EQ(list.back(), "F/t4999\n");
    EXPECT_EQ(r.player.compiler.compile_count(), 1u);
    // A second call compiles again, so the compiled script is not kept between calls, even with an
    // unchanged format.
    r.control.get_playlist_titles();
    EXPECT_EQ(r.player.compiler.compile_count(), 2u);
}

TEST(titles, the_title_format_in_effect_is_the_last_one_set) {
    struct row {
        const char* name;
        std::function<void(foobar_control&)> given;
        std::string script;
    };
    // Never set, set to empty and cleared must all behave alike: an empty script is compiled and
    // used, not skipped or replaced by an earlier one.
    const row rows[] = {
        {"never set: an empty script", [](foobar_control&) {}, ""},
        {"set to empty", [](foobar_control& c) { c.set_title_format(""); }, ""},
        {"set", [](foobar_control& c) { c.set_title_format("$if2(%artist% - %title%, %_filename_ext%)"); },
         "$if2(%artist% - %title%, %_filename_ext%)"},
        {"set twice",
         [](foobar_control& c) {
             c.set_title_format("A");
             c.set_title_format("B");
         },
         "B"},
        {"set, then cleared",
         [](foobar_control& c) {
             c.set_title_format("A");
             c.set_title_format("");
         },
         ""},
    };
    for (const auto& x : rows) {
        SCOPED_TRACE(x.name);
        rig r;
        r.two_playlists();
        // The first item of the active playlist is also the playing one, so one row can check that
        // both title calls use the same format.
        r.player.playback.now_playing = r.player.playlists.lists[1].items[0];
        x.given(r.control);
        EXPECT_EQ(r.control.get_playlist_titles(),
                  (titles{x.script + "/b0\n", x.script + "/b1\n", x.script + "/b2\n"}));
        std::string out;
        r.control.get_now_playing_title(out);
        EXPECT_EQ(out, x.script + "/b0");
    }
}

TEST(titles, the_now_playing_title_is_formatted_by_the_player_at_display_level_titles) {
    rig r;
    r.player.playback.now_playing = &r.player.add_track("n");
    r.control.set_title_format("T");
    std::string out = "old";
    // Here the player formats the title itself, in one request, rather than the control asking the
    // track. The old text in out must be replaced, not appended to.
    EXPECT_EQ(r.run([&](foobar_control& c) { c.get_now_playing_title(out); }),
              (requests{"compiler.compile('T')", "playback.format_title('T',hook=null,filter=null,level=2)"}));
    EXPECT_EQ(out, "T/n");
}

TEST(titles, with_nothing_playing_the_title_is_left_as_the_host_leaves_it) {
    rig r;
    r.control.set_title_format("T");
    // A non-empty start value shows whether the control clears the string. It must not, since with
    // nothing playing the host writes nothing to it.
    std::string out = "old";
    r.control.get_now_playing_title(out);
    EXPECT_EQ(out, "old");
}

}  // namespace
}  // namespace control_tests
