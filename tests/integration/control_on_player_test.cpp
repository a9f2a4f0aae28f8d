// The player control over the real embedded player: what each operation changes is read back from
// the host's own services, not from the control.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/integration/player_rig.h"

namespace integration {
namespace {

// What the rig's playing index equals while nothing plays. The control reports the same state as
// 0xFFFFFFFF instead.
constexpr std::size_t none = host::infinite_size;

// One call of add_file or play_file: the playlist and playback before it, and what must hold after
// it.
struct add_case {
    const char* name;
    /// Items in the active playlist before the call.
    int before;
    /// Item index that plays before the call, or none.
    std::size_t playing_before;
    /// "file", "folder" (three files) or "missing".
    const char* path;
    bool play;
    // How many items the call appends; 0 for a missing path.
    std::size_t added;
    // Index in the active playlist, or none. When playing succeeds it is before + added - 1, so 1
    // item and a folder of 3 give 3.
    std::size_t playing_after;
};
// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const add_case& c, std::ostream* os) { *os << c.name; }

class adding_files : public ::testing::TestWithParam<add_case> {};

TEST_P(adding_files, appends_the_items_of_the_path_and_playing_plays_the_last_item) {
    const add_case& c = GetParam();
    player_rig rig(true);
    std::vector<std::string> existing;
    for (int i = 0; i < c.before; ++i) existing.push_back(rig.make_wav("old/" + std::to_string(i) + ".wav", 30));
    // Adding does not start playback, so the starting state stays stopped unless the case asks for
    // a playing item below.
    for (const auto& path : existing) rig.control.add_file(path);
    ASSERT_EQ(rig.active_count(), static_cast<std::size_t>(c.before));
    if (c.playing_before != none) rig.control.play_item(static_cast<std::uint32_t>(c.playing_before));

    std::string path;
    if (std::string_view(c.path) == "file") {
        path = rig.make_wav("new.wav", 30);
    } else if (std::string_view(c.path) == "folder") {
        // Three files in one folder show both the count of added items and, through the last one,
        // the order they are added in.
        for (const char* name : {"a.wav", "b.wav", "c.wav"}) rig.make_wav(std::string("album/") + name, 30);
        path = rig.music_folder() + "/album";
    } else {
        path = rig.music_folder() + "/nothing-here.wav";
    }
    if (c.play)
        rig.control.play_file(path);
    else
        rig.control.add_file(path);

    auto pm = rig.playlists();
    const std::size_t active = pm->get_active_playlist();
    ASSERT_EQ(rig.active_count(), c.before + c.added);
    for (std::size_t i = 0; i < rig.active_count(); ++i) {
        // New items follow the old ones: with 1 before and 3 added, items 1 to 3 are new and item
        // 0 is old.
        const bool is_new = i >= static_cast<std::size_t>(c.before);
        // Playing selects exactly the new items and leaves the old ones unselected; plain adding
        // selects nothing.
        EXPECT_EQ(pm->playlist_is_item_selected(active, i), is_new && c.play) << "item " << i;
    }
    if (c.added > 0) {
        host::track_ptr last;
        ASSERT_TRUE(pm->playlist_get_item_handle(last, active, rig.active_count() - 1));
        const std::string expected = std::string_view(c.path) == "folder" ? path + "/c.wav" : path;
        EXPECT_EQ(last->get_location().path, "file://" + expected);
    }
    EXPECT_EQ(rig.playing_index(), c.playing_after);
    EXPECT_EQ(rig.playback()->is_playing(), c.playing_after != none);
    // A path that adds nothing says so, once; every other add is silent.
    const bool missing = std::string_view(c.path) == "missing";
    // Checked before front() is used below, which needs a message to be there.
    ASSERT_EQ(rig.errors().size(), missing ? 1u : 0u);
    if (missing) {
        EXPECT_EQ(rig.errors().front(), std::string(c.play ? "ERROR : PLAY" : "ERROR : LADD") + " added nothing: " +
                                            path + " is no audio file, folder with audio files or playlist file" +
                                            (c.play ? "; playback unchanged" : ""));
    }
}

// The missing-path cases cover all three starting states: stopped with items, playing, and an
// empty playlist. In each the playback state must come out as it went in.
INSTANTIATE_TEST_SUITE_P(control_on_player, adding_files,
                         ::testing::Values(add_case{"add_to_empty", 0, none, "file", false, 1, none},
                                           add_case{"add_leaves_playback_alone", 2, 0, "file", false, 1, 0},
                                           add_case{"add_folder", 1, none, "folder", false, 3, none},
                                           add_case{"play_file", 2, none, "file", true, 1, 2},
                                           add_case{"play_replaces_what_plays", 2, 0, "file", true, 1, 2},
                                           add_case{"play_folder_plays_its_last_file", 1, none, "folder", true, 3, 3},
                                           add_case{"play_missing_plays_nothing", 2, none, "missing", true, 0, none},
                                           add_case{"play_missing_keeps_what_plays", 2, 0, "missing", true, 0, 0},
                                           add_case{"play_missing_on_empty_plays_nothing", 0, none, "missing", true, 0,
                                                    none},
                                           add_case{"add_missing_adds_nothing", 1, none, "missing", false, 0, none}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two playlists hold different titles and different counts, 2 and 4, so a call that reads or
// clears the wrong one shows up in either value.
TEST(control_on_player, playlist_operations_act_on_the_active_playlist_only) {
    player_rig rig(true);
    auto pm = rig.playlists();
    const std::string first = rig.make_wav("first.wav", 30, 8000, 1, {{"TITLE", "First"}});
    const std::string second = rig.make_wav("second.wav", 30, 8000, 1, {{"TITLE", "Second"}});
    rig.control.add_file(first);
    rig.control.add_file(first);
    const std::size_t other = pm->create_playlist("Other");
    // From here on add_file() goes to the new playlist, because the control looks up the active
    // one on each call.
    pm->set_active_playlist(other);
    for (int i = 0; i < 4; ++i) rig.control.add_file(second);

    EXPECT_EQ(rig.control.get_playlist_size(), 4u);
    EXPECT_EQ(pm->playlist_get_item_count(0), 2u);
    // The files have no artist tag, so the format puts "?" in its place. Each title in the list
    // ends with a newline.
    EXPECT_EQ(rig.control.get_playlist_titles(), std::vector<std::string>(4, "? - Second\n"));

    // The second playlist plays its fourth item while the first is active again: the index counts
    // within the playing playlist.
    rig.control.play_item(3);
    // Changing the active playlist does not touch playback: size and titles now come from playlist
    // 0, while the playing index still belongs to the other one.
    pm->set_active_playlist(0);
    EXPECT_EQ(rig.control.get_playing_index(), 3u);
    EXPECT_EQ(rig.control.get_playlist_titles(), std::vector<std::string>(2, "? - First\n"));

    rig.control.clear_playlist();
    EXPECT_EQ(rig.control.get_playlist_size(), 0u);
    EXPECT_TRUE(rig.control.get_playlist_titles().empty());
    EXPECT_EQ(pm->playlist_get_item_count(other), 4u);
    EXPECT_EQ(rig.control.get_playing_index(), 3u) << "clearing another playlist leaves playback alone";
}

TEST(control_on_player, play_item_focuses_and_plays_and_ignores_an_index_past_the_end) {
    player_rig rig(true);
    auto pm = rig.playlists();
    const std::string path = rig.make_wav("x.wav", 30);
    for (int i = 0; i < 3; ++i) rig.control.add_file(path);

    rig.control.play_item(0);
    EXPECT_EQ(pm->playlist_get_focus_item(0), 0u);
    EXPECT_EQ(rig.playing_index(), 0u);
    rig.control.play_item(2);
    EXPECT_EQ(pm->playlist_get_focus_item(0), 2u);
    EXPECT_EQ(rig.control.get_playing_index(), 2u);
    EXPECT_TRUE(rig.control.is_playing());

    // With 3 items the valid indexes are 0 to 2, so 3 is the first one past the end. Both calls
    // must leave item 2 playing.
    rig.control.play_item(3);
    rig.control.play_item(65535);
    EXPECT_EQ(rig.control.get_playing_index(), 2u);
    EXPECT_TRUE(rig.control.is_playing());

    rig.control.stop();
    EXPECT_EQ(rig.control.get_playing_index(), 0xFFFFFFFFu) << "nothing plays";
}

// A playback order, the item to start from and the item that must play once that file has ended.
struct end_of_file_case {
    const char* order;
    std::uint32_t start;
    std::uint32_t next;
};
void PrintTo(const end_of_file_case& c, std::ostream* os) { *os << c.order << " from " << c.start; }

class track_change : public ::testing::TestWithParam<end_of_file_case> {};

TEST_P(track_change, by_the_end_of_a_file_moves_the_playing_index_per_the_hosts_order) {
    const auto& c = GetParam();
    player_rig rig(false);  // real time: the next file stays playing while the test looks
    // The first two files are short enough to end during the test; the third lasts long enough to
    // be still playing when it is checked.
    rig.control.add_file(rig.make_wav("short0.wav", 0.4));
    rig.control.add_file(rig.make_wav("short1.wav", 0.4));
    rig.control.add_file(rig.make_wav("long.wav", 60));
    rig.set_host_order(c.order);
    rig.control.play_item(c.start);
    ASSERT_EQ(rig.control.get_playing_index(), c.start);
    // Waits for any change of index, not for the expected one, so a jump to a wrong item fails on
    // the next line instead of timing out.
    ASSERT_TRUE(rig.pump_until([&] { return rig.control.get_playing_index() != c.start; }));
    EXPECT_EQ(rig.control.get_playing_index(), c.next);
    EXPECT_TRUE(rig.control.is_playing());
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(rig.errors().empty()) << rig.errors().front();
}

// Test names are built from the start index alone, so each case needs a different one.
INSTANTIATE_TEST_SUITE_P(control_on_player, track_change,
                         ::testing::Values(end_of_file_case{"Default", 0, 1}, end_of_file_case{"Default", 1, 2}),
                         [](const auto& info) { return std::string("from_") + std::to_string(info.param.start); });

TEST(control_on_player, repeat_playlist_goes_from_the_last_file_to_the_first) {
    player_rig rig(false);
    rig.control.add_file(rig.make_wav("long.wav", 60));
    // The short file is last, so its end forces the step back to item 0; the long file there keeps
    // playing while the index is read.
    rig.control.add_file(rig.make_wav("short.wav", 0.4));
    rig.control.set_repeat(true);
    rig.control.play_item(1);
    ASSERT_TRUE(rig.pump_until([&] { return rig.control.get_playing_index() != 1; }));
    EXPECT_EQ(rig.control.get_playing_index(), 0u);
}

// The tags written to a file, the format in use and the title expected from them, without the
// newline that the playlist's titles carry.
struct title_case {
    const char* name;
    std::map<std::string, std::string> tags;
    const char* format;
    const char* expected;
};
void PrintTo(const title_case& c, std::ostream* os) { *os << c.name; }

class titles : public ::testing::TestWithParam<title_case> {};

TEST_P(titles, of_the_playlist_and_of_the_now_playing_track_come_from_the_items_tags) {
    const auto& c = GetParam();
    player_rig rig(true);
    rig.control.set_title_format(c.format);
    rig.control.add_file(rig.make_wav("song.wav", 30, 8000, 1, c.tags));
    // A second item with other tags makes sure that each title comes from its own item.
    rig.control.add_file(rig.make_wav("other.wav", 30, 8000, 1, {{"ARTIST", "B"}, {"TITLE", "C"}}));
    const auto list = rig.control.get_playlist_titles();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], std::string(c.expected) + "\n");

    // Starts non-empty to show that the call replaces the text rather than appending to it.
    std::string now = "left over";
    rig.control.play_item(0);
    rig.control.get_now_playing_title(now);
    EXPECT_EQ(now, c.expected);
}

// Without a title tag the default format falls back to the file name without its extension,
// "song", and without an artist to "?". The last case asks for the file name itself and gets the
// extension too.
INSTANTIATE_TEST_SUITE_P(
    control_on_player, titles,
    ::testing::Values(
        title_case{"empty_format_gives_empty_titles", {{"ARTIST", "Miles Davis"}, {"TITLE", "So What"}}, "", ""},
        title_case{"default_artist_and_title",
                   {{"ARTIST", "Miles Davis"}, {"TITLE", "So What"}},
                   default_title_format.data(),
                   "Miles Davis - So What"},
        title_case{"default_no_tags_uses_the_file_name_for_the_title", {}, default_title_format.data(), "? - song"},
        title_case{
            "default_artist_only", {{"ARTIST", "Nina Simone"}}, default_title_format.data(), "Nina Simone - song"},
        title_case{"default_keeps_utf8",
                   {{"ARTIST", "Bj\xC3\xB6rk"}, {"TITLE", "J\xC3\xB3ga"}},
                   default_title_format.data(),
                   "Bj\xC3\xB6rk - J\xC3\xB3ga"},
        title_case{"file_name_field", {{"TITLE", "x"}}, "%_filename_ext%", "song.wav"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(control_on_player, a_control_never_given_a_title_format_formats_empty_titles) {
    player_rig rig(true);
    // The title format belongs to each control object, while playlists and playback are shared:
    // this one sees the item that the rig's control adds, but not the rig's format.
    pelorine::foobar_control fresh;
    rig.control.add_file(rig.make_wav("song.wav", 30, 8000, 1, {{"TITLE", "T"}}));
    // One item still gives one entry, which holds only the newline.
    EXPECT_EQ(fresh.get_playlist_titles(), std::vector<std::string>{"\n"});
    fresh.play_item(0);
    std::string now = "left over";
    fresh.get_now_playing_title(now);
    EXPECT_EQ(now, "");
}

// The expected rate is sample rate times channels times 16 bits, in thousands and cut to a whole
// number: 44100 * 2 * 16 = 1411200, so 1411.
struct bitrate_case {
    int sample_rate;
    int channels;
    std::int32_t kbps;
};
void PrintTo(const bitrate_case& c, std::ostream* os) { *os << c.sample_rate << " Hz, " << c.channels << " ch"; }

class bitrate : public ::testing::TestWithParam<bitrate_case> {};

TEST_P(bitrate, of_a_playing_wav_is_its_pcm_rate_in_kbps) {
    const auto& c = GetParam();
    player_rig rig(true);
    EXPECT_EQ(rig.control.get_bitrate(), 0) << "nothing plays";
    rig.control.play_file(rig.make_wav("pcm.wav", 2, c.sample_rate, c.channels));
    EXPECT_EQ(rig.control.get_bitrate(), c.kbps);
    // These two values are the same in every case, whatever the sample rate or the number of
    // channels.
    EXPECT_EQ(rig.control.get_detail_2(), 1337);
    EXPECT_EQ(rig.control.get_detail_3(), 2);
}

INSTANTIATE_TEST_SUITE_P(control_on_player, bitrate,
                         ::testing::Values(bitrate_case{44100, 2, 1411}, bitrate_case{48000, 2, 1536},
                                           bitrate_case{8000, 1, 128}, bitrate_case{16000, 1, 256}),
                         [](const auto& info) {
                             // Built from both numbers, because 44100 and 48000 share a channel
                             // count; GoogleTest allows only letters, digits and underscores in
                             // such names.
                             return std::to_string(info.param.sample_rate) + "Hz_" +
                                    std::to_string(info.param.channels) + "ch";
                         });

// The fraction is dropped, not rounded: 12.9 gives 12 and 3.999 gives 3.
struct length_case {
    double seconds;
    std::int32_t whole;
};
void PrintTo(const length_case& c, std::ostream* os) { *os << c.seconds << " s"; }

class track_length : public ::testing::TestWithParam<length_case> {};

TEST_P(track_length, is_the_files_duration_cut_to_whole_seconds) {
    const auto& c = GetParam();
    // Real time, so the length can be read once before the decoder has loaded the file and again
    // after it.
    player_rig rig(false);
    EXPECT_EQ(rig.control.get_length(), 0) << "nothing plays";
    rig.control.play_file(rig.make_wav("t.wav", c.seconds));
    EXPECT_EQ(rig.control.get_length(), c.whole) << "from the track's information, before the file is loaded";
    // The host allows seeking only once the file is loaded, so this marks the switch from the
    // track's information to the decoder.
    ASSERT_TRUE(rig.pump_until([&] { return rig.playback()->playback_can_seek(); }));
    EXPECT_EQ(rig.control.get_length(), c.whole) << "from the decoder, once it is loaded";
}

// Names come from the whole seconds, which therefore have to differ between cases.
INSTANTIATE_TEST_SUITE_P(control_on_player, track_length,
                         ::testing::Values(length_case{12.9, 12}, length_case{61.0, 61}, length_case{3.999, 3}),
                         [](const auto& info) { return "length_" + std::to_string(info.param.whole); });

// One long sequence in which each step relies on the state left by the one before: start, pause,
// seek, resume, change track, stop.
TEST(control_on_player, playback_operations_change_what_the_host_reports) {
    player_rig rig(false);
    const std::string path = rig.make_wav("long.wav", 60);
    rig.control.add_file(path);
    // The same file twice: only the index can tell the two tracks apart, as their path is equal.
    rig.control.add_file(path);
    auto pc = rig.playback();

    rig.control.resume_or_play();  // stopped: the play command takes the first item
    EXPECT_TRUE(pc->is_playing());
    EXPECT_EQ(rig.control.get_playing_index(), 0u);
    EXPECT_EQ(rig.control.get_now_playing_path(), "file://" + path);
    // Seeking needs a loaded file, so the seeks below must wait for this.
    ASSERT_TRUE(rig.pump_until([&] { return pc->playback_can_seek(); }));

    // Paused first so that the position stands still and can be compared exactly: 20, then 20 + 5
    // = 25, then 25 - 15 = 10.
    rig.control.toggle_pause();
    EXPECT_TRUE(rig.control.is_paused());
    rig.control.seek_to(20);
    // A seek takes effect some time after the call, so each one is waited for before the next
    // relative seek builds on it.
    ASSERT_TRUE(rig.pump_until([&] { return rig.control.get_position() == 20; }))
        << "position " << pc->playback_get_position();
    rig.control.seek_forward(5);
    ASSERT_TRUE(rig.pump_until([&] { return rig.control.get_position() == 25; }))
        << "position " << pc->playback_get_position();
    rig.control.seek_backward(15);
    ASSERT_TRUE(rig.pump_until([&] { return rig.control.get_position() == 10; }))
        << "position " << pc->playback_get_position();

    rig.control.resume_or_play();  // paused: resumes the same track where it stopped
    EXPECT_FALSE(rig.control.is_paused());
    EXPECT_EQ(rig.control.get_playing_index(), 0u);
    // For a few milliseconds after the resume the decoder may report where it was before the seeks
    // made while paused; then the position moves on from where they left it.
    ASSERT_TRUE(rig.pump_until([&] {
        const double at = pc->playback_get_position();
        // Above 10.2 means that playback has moved on from 10; below 15 rules out the earlier
        // positions 20 and 25.
        return at > 10.2 && at < 15;
    })) << "position "
        << pc->playback_get_position();

    rig.control.next_track(false);
    EXPECT_EQ(rig.control.get_playing_index(), 1u);
    rig.control.previous_track();
    EXPECT_EQ(rig.control.get_playing_index(), 0u);

    rig.control.set_stop_at_end(true);
    // Read from the host's playback service, which shows that the control passed the setting on.
    EXPECT_TRUE(pc->get_stop_after_current());

    // Playback has ended by the time the call returns, as the checks follow without pumping.
    // Position and length then read 0 and the path is empty.
    rig.control.fade_out();
    EXPECT_FALSE(pc->is_playing());
    EXPECT_FALSE(rig.control.is_playing());
    EXPECT_EQ(rig.control.get_position(), 0);
    EXPECT_EQ(rig.control.get_length(), 0);
    EXPECT_EQ(rig.control.get_now_playing_path(), "");
    EXPECT_TRUE(rig.errors().empty()) << rig.errors().front();
}

}  // namespace
}  // namespace integration
