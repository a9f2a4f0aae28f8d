// The MPD back end's client against a real mpd, in this process on the test's own loop: a change
// of the queue too large for one answer tells its length before its songs have been read, and
// what needs the songs still sees them all.

#include "player/mpd/mpd_client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "player/runtime/console.h"
#include "player/runtime/loop_events.h"
#include "tests/backends/mpd_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace {

using pelorine::player::console;
using pelorine::player::event_loop;
using pelorine::player::timer_event;

struct add_case {
    const char* uri;
    std::size_t length;
    /// Whether the add's completion sees the length before the mirror holds the songs: only a
    /// change that takes more than one answer (two songs here) is told ahead.
    bool told_ahead;
};

TEST(mpd_client, a_large_add_tells_its_length_before_its_songs) {
    // As in the host: a write to a connection that close() has just shut is an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    test_support::temp_dir dir{"mpd-client"};
    const auto music = dir.path() / "music";
    std::vector<test_support::song_file> songs;
    for (const char* name : {"a", "b", "c", "d", "e"})
        songs.push_back({music / "Big" / (std::string(name) + ".wav"), 1, "Artist", std::string("Song ") + name});
    songs.push_back({music / "one.wav", 1, "Artist", "One"});
    test_support::write_songs(songs);
    backends::mpd_server mpd(dir.path() / "mpd", music);
    ASSERT_TRUE(mpd.start()) << mpd.log();

    event_loop loop;
    console out(-1);
    pelorine::player::mpd::settings s;
    s.address.host = mpd.socket();
    s.music_directory = music.string();
    s.queue_window = 2;
    pelorine::player::mpd::client c(loop, out, s);
    c.start();
    bool gave_up = false;
    timer_event guard(loop, [&] { gave_up = true; });
    guard.schedule(std::chrono::seconds(20));
    loop.run_until([&] { return gave_up || c.connected(); });
    ASSERT_TRUE(c.connected());

    for (const add_case& row : {add_case{"one.wav", 1, false}, add_case{"Big", 5, true}}) {
        SCOPED_TRACE(row.uri);
        mpd.mpc({"clear"});
        bool ran = false;
        std::size_t length_then = 0, mirrored_then = 0;
        ASSERT_TRUE(c.run(
            "adding", [uri = std::string(row.uri)](mpd_connection* conn) { return mpd_run_add(conn, uri.c_str()); },
            [&](bool ok) {
                EXPECT_TRUE(ok);
                ran = true;
                length_then = c.queue_length();
                mirrored_then = c.state().queue.size();
            }));
        c.settle_length();
        ASSERT_TRUE(ran);
        EXPECT_EQ(length_then, row.length);
        EXPECT_EQ(mirrored_then, row.told_ahead ? 0u : row.length);

        c.settle();
        const auto& queue = c.state().queue;
        ASSERT_EQ(queue.size(), row.length);
        EXPECT_EQ(c.queue_length(), row.length);
        for (std::size_t i = 0; i < queue.size(); ++i) {
            ASSERT_TRUE(queue[i]) << i;
            const std::string expected =
                row.told_ahead ? (music / "Big" / (std::string(1, static_cast<char>('a' + i)) + ".wav")).string()
                               : (music / "one.wav").string();
            EXPECT_NE(queue[i]->get_location().path.find(expected), std::string::npos) << queue[i]->get_location().path;
        }
    }
    c.close();
}

}  // namespace
