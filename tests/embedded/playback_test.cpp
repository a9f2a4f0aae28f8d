/*
 * Runs the playback service end to end: real files are written, added to a playlist and played
 * through mpv into the null output. Commands such as start, pause and stop show their effect at
 * once and are checked directly, while positions, track ends and failures arrive through the loop
 * and have to be waited for. Most tests run untimed, so tracks end as fast as they decode; the
 * test of positions runs in real time. Failures are read back as console lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "player/embedded/volume.h"
#include "tests/embedded/embedded_testkit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace {

using namespace std::chrono_literals;
using embedded_testkit::media_host;
using test_support::temp_dir;
using test_support::write_file;
using test_support::write_wav;
using track_command = host::playback_control::track_command;
constexpr std::size_t none = host::infinite_size;
constexpr auto wait_limit = 20s;  // generous: the machine may be loaded

// The folder belongs to the fixture and each media_host is local to a test body, so the host
// closes its database before the folder goes away.
class playback_test : public ::testing::Test {
protected:
    std::string wav(const std::string& name, double seconds) {
        auto path = dir / ("music/" + name);
        write_wav(path, seconds);
        // The title tag is the file name, so a formatted title shows which file it came from.
        test_support::tag_wav(path, {{"title", name}});
        return "file://" + path;
    }
    // The name passes for audio, so the file gets into the playlist, and the failure comes only
    // when it is to be played.
    std::string broken(const std::string& name) {
        auto path = dir / ("music/" + name);
        write_file(path, "not audio at all, only text with a .wav name");
        return "file://" + path;
    }
    std::string db_path() const { return dir / "profile.sqlite"; }
    void set_order(media_host& h, const char* name) {
        for (std::size_t i = 0; i < h.playlists->playback_order_get_count(); ++i)
            if (std::string(h.playlists->playback_order_get_name(i)) == name) h.playlists->playback_order_set_active(i);
        // An unknown name would match nothing and leave the old order active; this check catches
        // that. An ASSERT in a helper leaves the helper only, and the calling test goes on.
        ASSERT_STREQ(h.playlists->playback_order_get_name(h.playlists->playback_order_get_active()), name);
    }
    bool wait(media_host& h, const std::function<bool()>& done) { return h.loop.run_until(done, wait_limit); }

    temp_dir dir;
};

TEST_F(playback_test, a_playing_file_advances_pauses_and_seeks_in_real_time) {
    // Passing false for untimed makes the output keep real time, without which positions could not
    // be compared with the clock.
    media_host h(db_path(), false);
    h.add(0, {wav("two.wav", 2.0)});
    auto pc = h.playback;
    EXPECT_EQ(pc->playback_get_position(), 0);
    EXPECT_EQ(pc->playback_get_length(), 0);
    EXPECT_FALSE(pc->playback_can_seek());

    ASSERT_TRUE(h.playlists->playlist_execute_default_action(0, 0));
    EXPECT_TRUE(pc->is_playing());
    EXPECT_FALSE(pc->is_paused());
    // is_playing is true as soon as the command returns, but position, length and seekability are
    // known only after the loop has brought in news of the loaded file.
    ASSERT_TRUE(wait(h, [&] { return pc->playback_get_position() > 0.2; }));
    EXPECT_NEAR(pc->playback_get_length(), 2.0, 0.01);
    EXPECT_TRUE(pc->playback_can_seek());
    EXPECT_EQ(h.playing_index(), 0u);
    host::track_ptr now;
    ASSERT_TRUE(pc->get_now_playing(now));
    EXPECT_EQ(now->get_location().path, "file://" + dir / "music/two.wav");

    pc->pause(true);
    EXPECT_TRUE(pc->is_paused());
    EXPECT_TRUE(pc->is_playing());
    // A position reported just before the pause may still be on its way, so the loop runs a little
    // before the reference value is taken.
    h.loop.run_for(100ms);
    double held = pc->playback_get_position();
    h.loop.run_for(400ms);
    EXPECT_NEAR(pc->playback_get_position(), held, 0.05) << "paused playback does not move";

    pc->start(track_command::play, false);  // play while paused resumes the same track
    EXPECT_FALSE(pc->is_paused());
    // Resuming must carry on from the held position; a restart of the track would show a value
    // near 0.
    EXPECT_GE(pc->playback_get_position(), held - 0.05);
    ASSERT_TRUE(wait(h, [&] { return pc->playback_get_position() > held + 0.2; }));

    pc->pause(true);
    pc->playback_seek(1.5);
    ASSERT_TRUE(wait(h, [&] { return std::abs(pc->playback_get_position() - 1.5) < 0.05; }));
    // The delta counts from the position reached by the seek before it, 1.5 - 1.0 = 0.5, which is
    // why that seek is waited for first.
    pc->playback_seek_delta(-1.0);
    ASSERT_TRUE(wait(h, [&] { return std::abs(pc->playback_get_position() - 0.5) < 0.05; }));

    pc->stop();
    EXPECT_FALSE(pc->is_playing());
    EXPECT_FALSE(pc->is_paused());
    EXPECT_EQ(pc->playback_get_position(), 0);
    EXPECT_FALSE(pc->get_now_playing(now));
    EXPECT_EQ(h.playing_index(), none);
    EXPECT_TRUE(h.errors().empty());
}

// The order's end-of-track decisions, seen as the tracks it starts: the output is untimed, so each
// track ends as soon as mpv has decoded it, and no test time passes in playback.
TEST_F(playback_test, the_end_of_a_track_advances_per_the_order) {
    media_host h(db_path());
    h.add(0, {wav("a.wav", 1.5), wav("b.wav", 1.5), wav("c.wav", 1.5)});
    auto pc = h.playback;
    std::vector<std::size_t> started;
    h.media->set_track_observer([&](std::size_t, std::size_t item) { started.push_back(item); });
    // The test is for at least n starts, not exactly n, because untimed tracks can end and start
    // several times before the condition is looked at again.
    auto starts = [&](std::size_t n) { return wait(h, [&] { return started.size() >= n; }); };

    struct row {
        const char* order;
        std::size_t first;
        std::vector<std::size_t> then;  // the first tracks started, the first one included
        bool plays_on;                  // whether playback goes on after them
    };
    // With three items and a start at 1, Default plays 1 and 2 and stops, while Repeat (playlist)
    // wraps from 2 to 0.
    const row rows[] = {
        {"Default", 1, {1, 2}, false},
        {"Repeat (playlist)", 1, {1, 2, 0, 1, 2}, true},
        {"Repeat (track)", 2, {2, 2, 2, 2}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.order);
        set_order(h, r.order);
        started.clear();
        h.playlists->playlist_execute_default_action(0, r.first);
        ASSERT_TRUE(starts(r.then.size()));
        if (!r.plays_on) {
            ASSERT_TRUE(wait(h, [&] { return !pc->is_playing(); }));
        }
        pc->stop();
        // Cuts off starts beyond the expected ones, which a repeating order may have added before
        // the stop.
        started.resize(r.then.size());
        EXPECT_EQ(started, r.then);
    }

    // Under Repeat (track), next and previous still move on.
    set_order(h, "Repeat (track)");
    h.playlists->playlist_execute_default_action(0, 0);
    pc->start(track_command::next, false);
    EXPECT_EQ(h.playing_index(), 1u);
    pc->start(track_command::prev, false);
    EXPECT_EQ(h.playing_index(), 0u);

    // Stop after current ends playback at the end of this track and then clears itself.
    started.clear();
    // Repeat (track) is still the active order, so without this flag the track would start again
    // and the wait below would run out.
    pc->set_stop_after_current(true);
    ASSERT_TRUE(wait(h, [&] { return !pc->is_playing(); }));
    EXPECT_TRUE(started.empty()) << "nothing started after the current track";
    EXPECT_FALSE(pc->get_stop_after_current());
    EXPECT_TRUE(h.errors().empty());
}

TEST_F(playback_test, broken_files_are_skipped_with_a_console_line) {
    media_host h(db_path());
    h.add(0, {broken("bad.wav"), wav("good.wav", 30.0)});
    h.playlists->playlist_execute_default_action(0, 0);
    // The skip happens inside the loop: the load of item 0 fails, an error line is written, and
    // item 1 is started.
    ASSERT_TRUE(wait(h, [&] { return h.playing_index() == 1; }));
    EXPECT_TRUE(h.playback->is_playing());
    auto errors = h.errors();
    ASSERT_EQ(errors.size(), 1u);
    // Only the beginning is compared, since the text after the last colon is the reason for the
    // failure.
    EXPECT_TRUE(errors[0].starts_with("ERROR : Could not play " + dir / "music/bad.wav" + ": ")) << errors[0];
}

TEST_F(playback_test, a_playlist_of_broken_files_stops_after_one_round) {
    media_host h(db_path());
    h.add(0, {broken("1.wav"), broken("2.wav"), broken("3.wav")});
    // None of these orders ends by itself, so playback can stop only by giving up after as many
    // failures as there are items: three lines for the files and one for the stop, four in all.
    for (auto order : {"Repeat (playlist)", "Repeat (track)", "Shuffle (tracks)", "Random"}) {
        // Lines pile up in the host, so without this the count of four would hold only for the
        // first order.
        h.host.clear_lines();
        set_order(h, order);
        h.playlists->playlist_execute_default_action(0, 1);
        ASSERT_TRUE(wait(h, [&] { return !h.playback->is_playing(); })) << order;
        h.loop.run_for(300ms);  // nothing more happens afterwards
        auto errors = h.errors();
        ASSERT_EQ(errors.size(), 4u) << order;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(errors[static_cast<std::size_t>(i)].starts_with("ERROR : Could not play "));
        EXPECT_EQ(errors[3], "ERROR : Playback stopped: no file in the playlist could be played");
        EXPECT_FALSE(h.playback->is_playing());
    }
}

TEST_F(playback_test, a_file_without_audio_does_not_repeat_for_ever) {
    media_host h(db_path());
    // A WAV file of zero length opens without an error and ends at once. It has to count as a
    // failure, or Repeat (track) would start it again without end.
    h.add(0, {wav("empty.wav", 0.0)});
    set_order(h, "Repeat (track)");
    h.playlists->playlist_execute_default_action(0, 0);
    ASSERT_TRUE(wait(h, [&] { return !h.playback->is_playing(); }));
    auto errors = h.errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "ERROR : Could not play " + dir / "music/empty.wav" + ": the file holds no audio");
    EXPECT_EQ(errors[1], "ERROR : Playback stopped: no file in the playlist could be played");
}

TEST_F(playback_test, start_commands_choose_their_track) {
    media_host h(db_path());
    h.add(0, {wav("0.wav", 30), wav("1.wav", 30), wav("2.wav", 30), wav("3.wav", 30)});
    auto pc = h.playback;
    auto pm = h.playlists;

    pc->start(track_command::play, false);  // nothing focused or selected: the first item
    EXPECT_EQ(h.playing_index(), 0u);
    pm->playlist_set_selection(0, host::bit_array_one(2));
    pc->start(track_command::play, false);
    EXPECT_EQ(h.playing_index(), 2u);
    // Item 2 is still selected here, so getting item 3 shows that the focused item goes before the
    // selection.
    pm->playlist_set_focus_item(0, 3);
    pc->start(track_command::play, false);
    EXPECT_EQ(h.playing_index(), 3u);
    EXPECT_FALSE(pc->is_paused()) << "never paused unless asked";

    pc->start(track_command::next, false);  // Default at the end: stop
    EXPECT_FALSE(pc->is_playing());
    // The stop has cleared the playing index, yet resume finds item 3, so the last track is
    // remembered past the stop.
    pc->start(track_command::resume, false);  // the track that played last
    EXPECT_EQ(h.playing_index(), 3u);
    pc->start(track_command::prev, false);
    EXPECT_EQ(h.playing_index(), 2u);
    pc->start(track_command::default_, true);  // asked to start paused
    EXPECT_TRUE(pc->is_paused());
    EXPECT_EQ(h.playing_index(), 3u);

    // Random: always an item of the playing playlist, other than the playing one.
    pm->create_playlist("Other");
    h.add(1, {wav("x.wav", 30)});
    pm->set_active_playlist(1);
    // Ten draws, as a single one could meet the conditions by chance. The active playlist is now
    // 1, with one item, but the picks must stay in playlist 0, where playback is.
    for (int i = 0; i < 10; ++i) {
        auto before = h.playing_index();
        pc->start(track_command::rand, false);
        std::size_t p = none, item = none;
        ASSERT_TRUE(pm->get_playing_item_location(&p, &item));
        EXPECT_EQ(p, 0u);
        EXPECT_NE(item, before);
        EXPECT_LT(item, 4u);
    }
}

TEST_F(playback_test, the_playing_index_follows_changes_of_its_playlist) {
    media_host h(db_path());
    h.add(0, {wav("0.wav", 30), wav("1.wav", 30), wav("2.wav", 30), wav("3.wav", 30)});
    auto pm = h.playlists;
    pm->playlist_execute_default_action(0, 1);

    std::vector<host::track_ptr> front;
    h.resolver->process_locations({"file://" + dir / "music/3.wav"}, front, true, nullptr, nullptr, nullptr);
    // The list is now 3, 0, 1, 2, 3 by file name, and the playing 1.wav has moved from index 1 to
    // 2.
    pm->playlist_insert_items(0, 0, front, false);
    EXPECT_EQ(h.playing_index(), 2u) << "an item inserted before it moves it";
    pm->playlist_remove_items(0, host::bit_array_one(0));
    EXPECT_EQ(h.playing_index(), 1u);

    // Removed while it plays: it goes on playing, from no playlist position, and next plays the
    // item that followed it.
    pm->playlist_remove_items(0, host::bit_array_one(1));
    EXPECT_TRUE(h.playback->is_playing());
    EXPECT_EQ(h.playing_index(), none);
    // Removing 1.wav left 0, 2, 3, so its old index 1 now holds 2.wav. Next must take that item
    // and not step past it to 3.wav.
    h.playback->start(track_command::next, false);
    EXPECT_EQ(h.playing_index(), 1u);
    host::track_ptr now;
    ASSERT_TRUE(h.playback->get_now_playing(now));
    EXPECT_EQ(now->get_location().path, "file://" + dir / "music/2.wav");

    // Its playlist removed: playback goes on, outside any playlist.
    pm->create_playlist("Other");
    pm->remove_playlist(0);
    EXPECT_TRUE(h.playback->is_playing());
    EXPECT_EQ(h.playing_index(), none);
}

TEST_F(playback_test, volume_is_kept_exactly_as_set_and_persisted) {
    {
        media_host h(db_path());
        auto pc = h.playback;
        EXPECT_EQ(pc->get_volume(), 0.0f);
        // The comparison is exact: a value that went through mpv's volume scale and back could
        // come out slightly different and fail here.
        for (float db : {-0.78125f, -21.875f, -100.0f, 0.0f, -50.0f, -33.333f}) {
            pc->set_volume(db);
            EXPECT_EQ(pc->get_volume(), db);
        }
        // Volumes are held to the range -100 to 0 dB: -150 becomes -100, and 3 becomes 0.
        pc->set_volume(-150.0f);
        EXPECT_EQ(pc->get_volume(), -100.0f);
        pc->set_volume(3.0f);
        EXPECT_EQ(pc->get_volume(), 0.0f);
        // NaN compares false with every number, so a plain range check can let it through; the
        // volume must still read 0 afterwards.
        pc->set_volume(std::nanf(""));
        EXPECT_EQ(pc->get_volume(), 0.0f);
        // A value other than 0 is left behind on purpose, because a new profile starts at 0 and
        // would hide a volume that was not saved.
        pc->set_volume(-0.78125f);
    }
    // The first host has gone out of scope by now, so this value can come only from the database
    // file.
    media_host h(db_path());
    EXPECT_EQ(h.playback->get_volume(), -0.78125f);
}

TEST(volume, mpv_gain_matches_the_decibels) {
    using pelorine::player::mpv_amplitude_for_volume;
    using pelorine::player::mpv_volume_for_db;
    EXPECT_DOUBLE_EQ(mpv_volume_for_db(0.0f), 100.0);
    // mpv's volume acts on the amplitude as a cube: -60 dB is an amplitude of 0.001, whose cube
    // root is 0.1, hence 10. For -100 dB it is the cube root of 0.00001, about 0.021544, hence
    // 2.1544.
    EXPECT_NEAR(mpv_volume_for_db(-60.0f), 10.0, 1e-9);
    EXPECT_NEAR(mpv_volume_for_db(-100.0f), 2.1544, 1e-4);
    for (float db : {0.0f, -0.78125f, -6.0f, -20.0f, -50.0f, -100.0f})
        EXPECT_NEAR(20 * std::log10(mpv_amplitude_for_volume(mpv_volume_for_db(db))), db, 1e-9) << db;
}

TEST_F(playback_test, titles_are_formatted_with_their_item_and_playback_fields) {
    media_host h(db_path());
    h.add(0, {wav("song.wav", 30)});
    host::titleformat_object_ptr script;
    ASSERT_TRUE(h.compiler->compile(script, "%title%|%path%|%filesize%|%isplaying%|%ispaused%"));
    // The old text shows that a failed call empties the string: with nothing playing, the result
    // is false and out is cleared.
    std::string out = "old";
    EXPECT_FALSE(h.playback->playback_format_title(nullptr, out, script, nullptr,
                                                   host::playback_control::display_level::titles));
    EXPECT_EQ(out, "");

    host::track_ptr item;
    ASSERT_TRUE(h.playlists->playlist_get_item_handle(item, 0, 0));
    auto path = dir / "music/song.wav";
    // The size is read from the disk after tagging, so it includes the bytes of the title tag.
    auto size = std::to_string(std::filesystem::file_size(path));
    ASSERT_TRUE(item->format_title(nullptr, out, script, nullptr));
    // An item formatted by itself knows nothing of playback, so the last two fields stay empty and
    // leave the two bars at the end.
    EXPECT_EQ(out, "song.wav|" + path + "|" + size + "||");
    EXPECT_FALSE(item->format_title(nullptr, out, host::titleformat_object_ptr(), nullptr));

    h.playlists->playlist_execute_default_action(0, 0);
    // Pausing at once, before the loop runs, keeps the untimed track from ending and lets both
    // playback fields read 1.
    h.playback->pause(true);
    ASSERT_TRUE(h.playback->playback_format_title(nullptr, out, script, nullptr,
                                                  host::playback_control::display_level::titles));
    EXPECT_EQ(out, "song.wav|" + path + "|" + size + "|1|1");
}

}  // namespace
