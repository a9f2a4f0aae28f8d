// The remote back ends raise what an outside program changed: a recording observer of the change
// flags of the MPD and the MPRIS back end, in this process on the test's own main loop, sees one
// notification for each change made with mpc or playerctl, carrying what the change was. Nothing
// here polls: each notification comes from the player's own word (MPD's idle, PropertiesChanged).

#include "player/runtime/change_flags.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "player/mpd/mpd_services.h"
#include "player/mpris/mpris_services.h"
#include "player/runtime/console.h"
#include "player/runtime/loop_events.h"
#include "tests/backends/mpd_server.h"
#include "tests/backends/mpris_player.h"
#include "tests/dbus/private_bus.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace {

namespace change = pelorine::player::change;
using pelorine::player::change_flags;
using pelorine::player::console;
using pelorine::player::event_loop;
using pelorine::player::timer_event;

/// The notifications an observer got, and a bounded run of the loop until the next one.
struct recorder {
    event_loop& loop;
    std::vector<unsigned> told;
    change_flags::subscription subscription;

    recorder(event_loop& l, change_flags& flags) : loop(l) {
        subscription = flags.subscribe([this](unsigned f) { told.push_back(f); });
    }
    /// Runs the loop until a notification has come; false when none came (the guard only bounds
    /// a fault).
    bool next() {
        const auto seen = told.size();
        bool gave_up = false;
        timer_event guard(loop, [&] { gave_up = true; });
        guard.schedule(std::chrono::seconds(10));
        loop.run_until([&] { return gave_up || told.size() > seen; });
        return !gave_up;
    }
};

struct row {
    const char* name;
    std::function<void()> outside;
    unsigned expected;
};

/// Each row's outside change, then its notification: one, holding what the row expects.
void check_rows(recorder& r, const std::vector<row>& rows) {
    for (const auto& w : rows) {
        SCOPED_TRACE(w.name);
        r.told.clear();
        w.outside();
        ASSERT_TRUE(r.next()) << "no notification";
        ASSERT_EQ(r.told.size(), 1u);
        EXPECT_EQ(r.told[0] & w.expected, w.expected) << "told " << r.told[0];
    }
}

TEST(backend_change_flags, mpd_raises_what_mpc_changed) {
    test_support::temp_dir dir{"mpd-changes"};
    const auto music = dir.path() / "music";
    test_support::write_songs({{music / "a.wav", 60, "Alpha", "Song A"}, {music / "b.wav", 60, "Beta", "Song B"}});
    backends::mpd_server mpd(dir.path() / "mpd", music);
    ASSERT_TRUE(mpd.start()) << mpd.log();

    event_loop loop;
    console out(-1);
    pelorine::player::mpd::settings s;
    s.address.host = mpd.socket();
    s.music_directory = music.string();
    pelorine::player::mpd::services services(loop, out, s);
    recorder r(loop, services.changes());
    services.start();
    ASSERT_TRUE(r.next()) << "never connected";
    EXPECT_EQ(r.told.back() & change::all, change::all) << "a new connection changes everything";

    check_rows(r, {
                      {"add",
                       [&] {
                           mpd.mpc({"add", "a.wav"});
                       },
                       change::items},
                      {"volume",
                       [&] {
                           mpd.mpc({"volume", "40"});
                       },
                       change::volume},
                      {"random",
                       [&] {
                           mpd.mpc({"random", "on"});
                       },
                       change::order},
                      {"play", [&] { mpd.mpc({"play"}); }, change::state | change::playing},
                      {"pause", [&] { mpd.mpc({"pause"}); }, change::state},
                      {"seek",
                       [&] {
                           mpd.mpc({"seek", "10"});
                       },
                       change::position},
                      {"stop", [&] { mpd.mpc({"stop"}); }, change::state},
                  });
    services.shutdown();
}

TEST(backend_change_flags, mpris_raises_what_playerctl_changed) {
    test_support::temp_dir dir{"mpris-changes"};
    const auto music = dir.path() / "music";
    test_support::write_songs({{music / "a.wav", 60, "Alpha", "Song A"}, {music / "b.wav", 60, "Beta", "Song B"}});
    dbus_tests::private_bus bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    backends::mpv_player player(bus.address(), {(music / "a.wav").string(), (music / "b.wav").string()});
    ASSERT_TRUE(player.wait_ready());

    event_loop loop;
    console out(-1);
    pelorine::player::mpris::settings s;
    s.name = "mpv";
    pelorine::player::mpris::services services(loop, out, s);
    recorder r(loop, services.changes());
    services.start();
    // Following it: everything changed; the track list and the Identity read with it come as
    // changes of their own, before the rows' changes are counted.
    ASSERT_TRUE(r.next()) << "never followed the player";
    EXPECT_EQ(r.told.front() & change::all, change::all);
    while (!services.settled()) ASSERT_TRUE(r.next()) << "the follow's reads never answered";
    auto ctl = [&](std::vector<std::string> args) {
        return [&bus, args] { backends::playerctl(bus.address(), args); };
    };
    check_rows(r, {
                      {"pause", ctl({"pause"}), change::state},
                      {"volume", ctl({"volume", "0.5"}), change::volume},
                      {"loop", ctl({"loop", "Playlist"}), change::order},
                      {"seek", ctl({"position", "10"}), change::position},
                      {"next", ctl({"next"}), change::playing},
                  });
    services.shutdown();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
