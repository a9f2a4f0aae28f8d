// The MPD back end's reader of songs in an answer, over a real libmpdclient connection whose peer
// is a socket pair the test writes MPD's lines into.

#include "player/mpd/mpd_songs.h"

#include <gtest/gtest.h>
#include <mpd/async.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "player/titleformat/info_track.h"

namespace pelorine::player::mpd {
namespace {

struct read_song {
    std::size_t pos;
    std::string location, native, artist, title;
    double length;
    std::string samplerate, channels;
};

/// Reads one answer (`lines` then the end line) as the back end does; the songs it handed over.
std::vector<read_song> read_answer(const std::string& lines, const std::string& root, std::size_t limit, bool& ok) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto* async = mpd_async_new(fds[0]);
    auto* conn = mpd_connection_new_async(async, "OK MPD 0.23.5");
    mpd_connection_set_timeout(conn, 2000);
    // The command goes into the pair unread; the answer follows it, then the peer's end.
    EXPECT_TRUE(mpd_send_command(conn, "playlistinfo", nullptr));
    EXPECT_EQ(::write(fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ::shutdown(fds[1], SHUT_WR);
    std::vector<read_song> out;
    ok = read_songs(conn, root, limit, [&](std::size_t pos, host::track_ptr t) {
        auto* song = dynamic_cast<const info_track*>(t.get());
        ASSERT_NE(song, nullptr);
        const auto& info = song->info();
        auto text = [](const char* v) { return std::string(v ? v : ""); };
        out.push_back({pos, t->get_location().path, song->native_path(), text(info.meta_get_first("artist")),
                       text(info.meta_get_first("title")), info.get_length(), text(info.info_get("samplerate")),
                       text(info.info_get("channels"))});
    });
    mpd_connection_free(conn);
    ::close(fds[1]);
    return out;
}

TEST(mpd_songs, AreReadFromTheirLines) {
    bool ok = false;
    auto songs = read_answer(
        "file: Jazz/a.flac\nLast-Modified: 2023-01-02T03:04:05Z\nFormat: 44100:16:2\nArtist: Alpha\n"
        "Artist: Second\nTitle: Song A\nTime: 31\nduration: 30.500\nPos: 0\nId: 7\n"
        "file: b.wav\nTitle: Song B\nTime: 12\nPos: 1\nId: 8\n"
        "file: file:///elsewhere/c.ogg\nFormat: 48000:f:1\nPos: 2\nId: 9\n"
        "file: http://radio.example/stream\nName: Radio\nPos: 3\nId: 10\n"
        "file: past/limit.wav\nTitle: Too far\nPos: 4\nId: 11\n"
        "OK\n",
        "/srv/music", 4, ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(songs.size(), 4u);
    const read_song expected[] = {
        {0, "file:///srv/music/Jazz/a.flac", "/srv/music/Jazz/a.flac", "Alpha", "Song A", 30.5, "44100", "2"},
        // Without `duration` MPD's whole seconds stand.
        {1, "file:///srv/music/b.wav", "/srv/music/b.wav", "", "Song B", 12, "", ""},
        {2, "file:///elsewhere/c.ogg", "/elsewhere/c.ogg", "", "", 0, "48000", "1"},
        {3, "http://radio.example/stream", "", "", "", 0, "", ""},
    };
    for (std::size_t i = 0; i < songs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(songs[i].pos, expected[i].pos);
        EXPECT_EQ(songs[i].location, expected[i].location);
        EXPECT_EQ(songs[i].native, expected[i].native);
        EXPECT_EQ(songs[i].artist, expected[i].artist);
        EXPECT_EQ(songs[i].title, expected[i].title);
        EXPECT_DOUBLE_EQ(songs[i].length, expected[i].length);
        EXPECT_EQ(songs[i].samplerate, expected[i].samplerate);
        EXPECT_EQ(songs[i].channels, expected[i].channels);
    }
}

TEST(mpd_songs, AFailedAnswerSaysSoAndKeepsWhatCameBefore) {
    const struct {
        std::string lines;
        std::size_t songs;
    } cases[] = {
        {"file: a.wav\nPos: 0\nACK [50@0] {playlistinfo} No such song\n", 1},
        // The peer went away in the middle of the answer.
        {"file: a.wav\nPos: 0\nfile: b.wav\n", 1},
        // A line longer than the connection's buffer.
        {"file: a.wav\nPos: 0\nTitle: " + std::string(100000, 'x') + "\nOK\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.substr(0, 40));
        bool ok = true;
        auto songs = read_answer(c.lines, "/m", 65535, ok);
        EXPECT_FALSE(ok);
        EXPECT_LE(songs.size(), c.songs);
    }
}

}  // namespace
}  // namespace pelorine::player::mpd
