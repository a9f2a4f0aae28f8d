// Adds through the media services' resolver as the component makes them: resolved on the worker,
// landed on the (test's) main loop in the order asked, and seen by every playlist query after them.

#include <gtest/gtest.h>

#include <fstream>

#include "player/embedded/media_track.h"
#include "tests/embedded/embedded_testkit.h"
#include "tests/fakes/fake_host.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace {

using embedded_testkit::media_host;
using test_support::temp_dir;
using test_support::write_file;
using test_support::write_wav;

class add_queue_test : public ::testing::Test {
protected:
    add_queue_test() {
        for (int i = 0; i < 40; ++i) write_wav(dir / ("music/many/" + std::to_string(i) + ".wav"), 0.01);
        write_wav(dir / "music/one.wav", 0.01);
        test_support::tag_wav(dir / "music/one.wav", {{"title", "One"}});
    }

    /// Asks for an add as the component does; what lands is recorded in `landed`, by name.
    void ask(media_host& h, const std::string& name, const std::string& location, bool insert = true) {
        h.resolver->process_locations_async(
            {location}, true, "", "", [this, &h, name, insert](bool ok, std::vector<host::track_ptr> items) {
                landed.push_back(name + (ok ? "" : " failed"));
                // Inside a completion the adds before it have landed: this query must not wait.
                counts_seen.push_back(h.playlists->playlist_get_item_count(0));
                if (insert) h.playlists->playlist_insert_items(0, host::infinite_size, items, false);
            });
    }

    temp_dir dir;
    std::vector<std::string> landed;
    std::vector<std::size_t> counts_seen;
};

TEST_F(add_queue_test, adds_land_in_the_order_asked_and_a_later_query_sees_them_all) {
    media_host h(dir / "profile.sqlite");
    ask(h, "folder", "file://" + dir / "music/many");
    ask(h, "missing", "file://" + dir / "music/missing.wav");
    ask(h, "one", "file://" + dir / "music/one.wav");
    // Nothing lands before the main loop runs: the adds came back at once.
    EXPECT_TRUE(landed.empty());

    EXPECT_EQ(h.playlists->playlist_get_item_count(0), 41u);
    EXPECT_EQ(landed, (std::vector<std::string>{"folder", "missing failed", "one"}));
    EXPECT_EQ(counts_seen, (std::vector<std::size_t>{0, 40, 40}));
    auto items = h.playlists->playlist_get_all_items(0);
    ASSERT_EQ(items.size(), 41u);
    EXPECT_EQ(items.front()->get_location().path, "file://" + dir / "music/many/0.wav");
    EXPECT_EQ(items.back()->get_location().path, "file://" + dir / "music/one.wav");
}

TEST_F(add_queue_test, every_playlist_change_and_a_start_wait_for_earlier_adds) {
    media_host h(dir / "profile.sqlite");
    const std::string one = "file://" + dir / "music/one.wav";
    struct row {
        const char* what;
        std::function<void(media_host&)> act;
        std::size_t count_after;
    };
    const row rows[] = {
        {"remove all", [](media_host& m) { m.playlists->playlist_remove_items(0, host::bit_array_true()); }, 0},
        {"insert", [&one](media_host& m) { m.add(0, {one}); }, 2},
        {"start", [](media_host& m) { m.playback->start(host::playback_control::track_command::play, true); }, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        h.playlists->playlist_remove_items(0, host::bit_array_true());
        landed.clear();
        ask(h, r.what, one);
        r.act(h);
        EXPECT_EQ(landed.size(), 1u) << "the add landed before the change";
        EXPECT_EQ(h.playlists->playlist_get_item_count(0), r.count_after);
    }
    EXPECT_TRUE(h.playback->is_playing()) << "the start found the added item";
    h.playback->stop();
}

TEST_F(add_queue_test, a_list_naming_one_file_many_times_gives_one_shared_item_read_once) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "one.wav\n";
    write_file(dir / "music/same.m3u", text);
    media_host h(dir / "profile.sqlite");
    ask(h, "list", "file://" + dir / "music/same.m3u");
    auto items = h.playlists->playlist_get_all_items(0);
    ASSERT_EQ(items.size(), 5000u);
    for (const auto& t : items) EXPECT_EQ(t.get(), items.front().get());
    EXPECT_STREQ(pelorine::player::as_media_track(items.front())->info().info.meta_get_first("title"), "One");
}

TEST_F(add_queue_test, stopping_drops_adds_on_their_way_and_keeps_those_that_landed) {
    for (int i = 0; i < 2000; ++i) write_wav(dir / ("music/big/" + std::to_string(i) + ".wav"), 0.01);
    media_host h(dir / "profile.sqlite");
    ask(h, "one", "file://" + dir / "music/one.wav");
    EXPECT_EQ(h.playlists->playlist_get_item_count(0), 1u);
    ask(h, "big", "file://" + dir / "music/big");
    ask(h, "folder", "file://" + dir / "music/many");
    h.media->stop_adds();
    // Nothing is waited for any more; the landed add stays, the others never land.
    EXPECT_EQ(h.playlists->playlist_get_item_count(0), 1u);
    h.loop.run_for(std::chrono::milliseconds(0));
    EXPECT_EQ(landed, std::vector<std::string>{"one"});
    // Later adds after stopping are refused quietly.
    ask(h, "late", "file://" + dir / "music/one.wav");
    EXPECT_EQ(h.playlists->playlist_get_item_count(0), 1u);
}

}  // namespace
