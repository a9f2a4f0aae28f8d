// The back-end options of the command line and the MPRIS pieces that need no bus: which bus names
// --mpris picks and the volume scale.

#include <gtest/gtest.h>

#include <vector>

#include "player/mpris/mpris_client.h"
#include "player/mpris/mpris_values.h"
#include "player/runtime/command_line.h"

namespace pelorine::player {
namespace {

// Puts a program name in front, as main's argv has one. Unlike main's argv, the array has no null
// pointer after the last argument, so the parser has to keep to the count.
host::expected<options> parse(std::vector<const char*> args) {
    args.insert(args.begin(), "pelorine");
    return parse_command_line(static_cast<int>(args.size()), args.data());
}

TEST(mpris_values, FileUrlsBecomePaths) {
    struct row {
        const char* url;
        const char* path;
    };
    // An empty path means the URL is refused. a%2Fb is well formed, but decoding it would turn one
    // file name into two path parts, and %00 would put a NUL in the path, where C file calls stop
    // reading. 100%25 becomes 100%, with the result not decoded again.
    for (auto r : {row{"file:///home/ann/Music/a%20b.flac", "/home/ann/Music/a b.flac"},
                   row{"file:///m/%D7%A9%D7%99%D7%A8.ogg", "/m/\xd7\xa9\xd7\x99\xd7\xa8.ogg"},
                   row{"file:///m/100%25.flac", "/m/100%.flac"}, row{"file://localhost/m/x.mp3", "/m/x.mp3"},
                   row{"file:///m/plain.mp3", "/m/plain.mp3"}, row{"file:///m/bad%2", ""}, row{"file:///m/bad%zz", ""},
                   row{"file:///m/a%2Fb", ""}, row{"file:///m/a%00b", ""}, row{"https://example.org/a.mp3", ""},
                   row{"file://otherhost/a.mp3", ""}}) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(mpris::path_of_file_url(r.url), r.path);
    }
}

TEST(backend_options, AreReadAndCheckedAsTheyComeIn) {
    auto defaults = parse({});
    EXPECT_EQ(defaults->player, "embedded");
    EXPECT_FALSE(defaults->mpd);

    // Mixes the two ways of giving a value, after an equals sign and as the next argument.
    auto r = parse({"--player=mpd", "--mpd", "pw@host:7000", "--mpd-music-directory", "/srv/music", "--mpris=vlc"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->player, "mpd");
    EXPECT_EQ(r->mpd, "pw@host:7000");
    EXPECT_EQ(r->mpd_music_directory, "/srv/music");
    EXPECT_EQ(r->mpris, "vlc");

    // Arguments that must fail, with the option the error text has to name. vlc is no value for
    // --player, though --mpris takes it above; "music" is a relative path.
    struct refused {
        std::vector<const char*> args;
        const char* named;
    } cases[] = {
        {{"--player", "vlc"}, "--player"}, {{"--player"}, "--player"},
        {{"--mpd", ""}, "--mpd"},          {{"--mpd-music-directory", "music"}, "--mpd-music-directory"},
        {{"--mpris", ""}, "--mpris"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        auto bad = parse(c.args);
        EXPECT_NE(bad.error().find(c.named), std::string::npos) << bad.error();
    }
    for (const char* word : {"--player", "--mpd ADDRESS", "--mpd-music-directory", "--mpris NAME", "Shuffle (tracks)"})
        EXPECT_NE(usage_text().find(word), std::string::npos) << word;
}

// The wanted player may be given by its short name or its full bus name. Either also takes in
// names that go on with a dot, such as vlc.instance1234, but a mere common beginning is not
// enough: vlc does not pick vlcx.
TEST(mpris_names, TheNamedPlayerAndItsInstances) {
    struct name_case {
        const char* bus_name;
        const char* wanted;
        bool picked;
    } cases[] = {
        {"org.mpris.MediaPlayer2.vlc", "vlc", true},
        {"org.mpris.MediaPlayer2.vlc.instance1234", "vlc", true},
        {"org.mpris.MediaPlayer2.vlcx", "vlc", false},
        {"org.mpris.MediaPlayer2.mpv", "vlc", false},
        {"org.mpris.MediaPlayer2.vlc", "org.mpris.MediaPlayer2.vlc", true},
        {"org.mpris.MediaPlayer2.vlc.instance1", "org.mpris.MediaPlayer2.vlc", true},
        {"org.mpris.MediaPlayer2.spotify", "spot", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bus_name) + " for " + c.wanted);
        EXPECT_EQ(mpris::names_player(c.bus_name, c.wanted), c.picked);
    }
}

TEST(mpris_volume, TheScaleRoundTrips) {
    // The values stay above -100 dB, the floor that stands for silence.
    for (float db : {0.0f, -1.0f, -20.0f, -59.5f, -99.0f})
        EXPECT_NEAR(mpris::db_for_volume(mpris::volume_for_db(db)), db, 1e-3) << db;
    EXPECT_DOUBLE_EQ(mpris::volume_for_db(0), 1.0);
    // Fits a cubic scale: 0.1 cubed is an amplitude of 0.001, which is -60 dB.
    EXPECT_NEAR(mpris::volume_for_db(-60), 0.1, 1e-12);
    // Zero has no finite level in decibels, so it maps to the floor. Volumes outside 0 to 1 are
    // clamped: 1.5 gives 0 dB and -1 the floor again.
    EXPECT_EQ(mpris::db_for_volume(0), -100.0f);
    EXPECT_EQ(mpris::db_for_volume(1.5), 0.0f);
    EXPECT_EQ(mpris::db_for_volume(-1), -100.0f);
}

}  // namespace
}  // namespace pelorine::player
