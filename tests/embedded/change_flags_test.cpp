// The embedded player raises what changed, where it changes: one row per command, with the flags
// the command raises and nothing else.

#include "player/runtime/change_flags.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/embedded/embedded_testkit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace {

namespace change = pelorine::player::change;
using embedded_testkit::media_host;
using test_support::temp_dir;

TEST(embedded_change_flags, each_command_raises_what_it_changed_and_nothing_else) {
    temp_dir dir;
    std::vector<std::string> locations;
    for (int i = 0; i < 3; ++i) {
        auto file = dir / ("music/" + std::to_string(i) + ".wav");
        test_support::write_wav(file, 0.5);
        locations.push_back("file://" + file);
    }
    media_host h(dir / "profile.sqlite");
    unsigned raised = 0;
    // The sink ORs into raised, so a command that calls it several times still gives one combined
    // value, and a flag raised twice looks the same as a flag raised once.
    h.media->set_change_sink([&](unsigned flags) { raised |= flags; });
    ASSERT_EQ(h.add(0, locations), 3u);
    EXPECT_EQ(raised, change::items);

    struct row {
        const char* name;
        std::function<void()> act;
        unsigned expected;
    };
    auto pc = h.playback;
    auto pm = h.playlists;
    // The rows share one host and run from top to bottom, so their order matters: playlist 1 must
    // be created before it is activated, renamed and removed, and pause, seek and stop need the
    // track that the play row starts. The rows that expect 0 repeat a command whose state already
    // holds, or change only the selection. Removing the playing item does not raise change::state
    // because playback goes on, and so the stop row after it still has something to stop.
    const row rows[] = {
        {"volume", [&] { pc->set_volume(-12); }, change::volume},
        {"playback order", [&] { pm->playback_order_set_active(3); }, change::order},
        {"new playlist", [&] { pm->create_playlist("Second"); }, change::playlists},
        {"active playlist", [&] { pm->set_active_playlist(1); }, change::playlists},
        {"renamed playlist", [&] { pm->playlist_rename(1, "Other"); }, change::playlists},
        {"playlist removed", [&] { pm->remove_playlist(1); }, change::playlists | change::items},
        {"selection only", [&] { pm->playlist_set_selection(0, host::bit_array_one(1)); }, 0},
        {"play", [&] { pm->playlist_execute_default_action(0, 0); },
         change::state | change::playing | change::position},
        {"pause", [&] { pc->pause(true); }, change::state},
        {"pause again", [&] { pc->pause(true); }, 0},
        {"seek", [&] { pc->playback_seek(0.25); }, change::position},
        {"stop after current", [&] { pc->set_stop_after_current(true); }, change::state},
        {"the playing item removed", [&] { pm->playlist_remove_items(0, host::bit_array_one(0)); },
         change::items | change::playing},
        {"stop", [&] { pc->stop(); }, change::state | change::playing | change::position},
        {"stop again", [&] { pc->stop(); }, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        raised = 0;
        r.act();
        // The check follows the command with no turn of the loop between them, so a command has to
        // raise its flags before it returns.
        EXPECT_EQ(raised, r.expected);
    }
}

}  // namespace
