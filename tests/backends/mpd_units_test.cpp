// The MPD back end's pure parts: addresses as mpc reads them, paths against the music directory,
// the volume scale and the orders read back from MPD's options.

#include <gtest/gtest.h>

#include <optional>

#include "host/locations.h"
#include "player/mpd/mpd_address.h"
#include "player/mpd/mpd_orders.h"
#include "player/mpd/mpd_paths.h"
#include "player/mpd/mpd_volume.h"

namespace pelorine::player::mpd {
namespace {

// One row holds the option, the two environment variables and the address expected from them;
// nullopt and nullptr stand for an option or variable that is not given.
struct address_case {
    std::optional<std::string> option;
    const char* mpd_host;
    const char* mpd_port;
    // Expected host, port, password; "!" as host: refused.
    std::string host;
    unsigned port;
    std::string password;
};

TEST(mpd_address, ChosenAsMpcChoosesIt) {
    // An empty variable counts as unset. Text before an @ is the password, unless the @ comes
    // first as in "@mpd". Ports must lie in 1 to 65535, so 0 and 70000 are refused. "[::1]:7000"
    // splits into address and port, while a bare "::1" is all address despite its colons.
    const address_case cases[] = {
        {std::nullopt, nullptr, nullptr, "localhost", 6600, ""},
        {std::nullopt, "", "", "localhost", 6600, ""},
        {std::nullopt, "music.local", nullptr, "music.local", 6600, ""},
        {std::nullopt, "music.local", "6601", "music.local", 6601, ""},
        {std::nullopt, "secret@music.local", "6601", "music.local", 6601, "secret"},
        {std::nullopt, "/run/mpd/socket", "6601", "/run/mpd/socket", 6600, ""},
        {std::nullopt, "secret@/run/mpd/socket", nullptr, "/run/mpd/socket", 6600, "secret"},
        {std::nullopt, "@mpd", nullptr, "@mpd", 6600, ""},
        {std::nullopt, "music.local", "port", "!", 0, ""},
        {std::nullopt, "music.local", "70000", "!", 0, ""},
        // The option wins over the environment.
        {"/tmp/mpd.sock", "other", "1", "/tmp/mpd.sock", 6600, ""},
        {"host:7000", nullptr, nullptr, "host", 7000, ""},
        {"pw@host:7000", nullptr, nullptr, "host", 7000, "pw"},
        {"[::1]:7000", nullptr, nullptr, "::1", 7000, ""},
        {"[::1]", nullptr, nullptr, "::1", 6600, ""},
        {"::1", nullptr, nullptr, "::1", 6600, ""},
        {"host:", nullptr, nullptr, "!", 0, ""},
        {":7000", nullptr, nullptr, "!", 0, ""},
        {"host:0", nullptr, nullptr, "!", 0, ""},
        {"[::1", nullptr, nullptr, "!", 0, ""},
        {"/", nullptr, nullptr, "!", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option.value_or(std::string("env ") + (c.mpd_host ? c.mpd_host : "-") + " " +
                                       (c.mpd_port ? c.mpd_port : "-")));
        auto a = choose_address(c.option, c.mpd_host, c.mpd_port);
        if (c.host == "!") {
            EXPECT_FALSE(a);
            EXPECT_FALSE(a.error().empty());
            continue;
        }
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(a->host, c.host);
        // A local socket has no port to compare, so the 6600 in the socket rows is only a filler.
        if (!a->is_local_socket()) {
            EXPECT_EQ(a->port, c.port);
        }
        EXPECT_EQ(a->password, c.password);
        // Searching for an empty password would match at position 0 and fail the check, so rows
        // without one look for \x01, a byte not expected in the displayed text.
        EXPECT_EQ(a->display().find(c.password.empty() ? "\x01" : c.password), std::string::npos)
            << "the password must not be shown";
    }
}

TEST(mpd_paths, PathsBecomeUrisInsideTheMusicDirectoryOnly) {
    using k = mapped_path::kind;
    struct path_case {
        const char* native;
        const char* music;
        // Decides what becomes of an absolute path outside the music directory: true gives a file
        // URI, false refuses it, as the two /m/../etc/passwd rows show. A relative path is refused
        // even with true.
        bool local;
        k what;
        const char* text;
    } cases[] = {
        {"/m/Jazz/a.flac", "/m", true, k::uri, "Jazz/a.flac"},
        {"/m/Jazz/a.flac", "/m/", false, k::uri, "Jazz/a.flac"},
        {"/m/Jazz/", "/m", false, k::uri, "Jazz"},
        {"/m", "/m", false, k::uri, ""},
        {"/m/Jazz/../Rock/b.mp3", "/m", false, k::uri, "Rock/b.mp3"},
        {"/music/a.flac", "/m", true, k::file_uri, "file:///music/a.flac"},
        {"/m/../etc/passwd", "/m", true, k::file_uri, "file:///etc/passwd"},
        {"/m/../etc/passwd", "/m", false, k::refused, "/etc/passwd"},
        {"/x/a.flac", "", true, k::file_uri, "file:///x/a.flac"},
        {"/x/a.flac", "", false, k::refused, "/x/a.flac"},
        {"relative/a.flac", "/m", true, k::refused, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.native) + " in " + c.music);
        // The .. parts are resolved before the comparison, so /m/../etc/passwd counts as outside.
        // Whole path components are compared, so /music/a.flac is not inside /m although the text
        // begins alike.
        auto m = map_path(c.native, c.music, c.local);
        EXPECT_EQ(m.what, c.what);
        EXPECT_EQ(m.text, c.text);
    }
    EXPECT_EQ(host::native_path_of_location("file:///m/a.flac"), "/m/a.flac");
    EXPECT_EQ(host::native_path_of_location("file:///m\\Jazz\\a.flac"), "/m/Jazz/a.flac");
    EXPECT_EQ(host::native_path_of_location("http://radio/stream"), std::nullopt);
    EXPECT_EQ(host::native_path_of_location("file://"), std::nullopt);
    EXPECT_EQ(native_path_of_uri("Jazz/a.flac", "/m/"), "/m/Jazz/a.flac");
    EXPECT_EQ(native_path_of_uri("file:///x/a.flac", "/m"), "/x/a.flac");
    // With no music directory there is nothing to put a relative URI under, so the result is empty
    // rather than a relative path.
    EXPECT_EQ(native_path_of_uri("Jazz/a.flac", ""), "");
}

TEST(mpd_volume, TheScaleRoundTripsMpdsPercentages) {
    // The loop leaves out 0 because it cannot come back: db_for_percent(0) is -100, which
    // percent_for_db turns into 2.
    for (int p = 2; p <= 100; ++p) EXPECT_EQ(percent_for_db(db_for_percent(p)), p) << p;
    EXPECT_EQ(percent_for_db(0), 100);
    // These points fit 100 * 10^(dB / 60): -20 dB gives 46.4, rounded to 46, and -60 dB gives 10.
    // At -100 dB it gives 2.15, and lower levels stay at 2, as -500 shows.
    EXPECT_EQ(percent_for_db(-20), 46);
    EXPECT_EQ(percent_for_db(-60), 10);
    EXPECT_EQ(percent_for_db(-100), 2);
    EXPECT_EQ(percent_for_db(-500), 2);
    EXPECT_EQ(db_for_percent(0), -100.0f);
}

TEST(mpd_orders, OptionsReadBackAsTheHostsOrders) {
    struct order_case {
        bool random, repeat;
        // MPD_SINGLE_ON depends on repeat: with it the one track repeats, without it playback
        // stops after the current track. MPD_SINGLE_ONESHOT stops after the track in both cases
        // and leaves the order as repeat alone would give it.
        enum mpd_single_state single;
        const char* order;
        bool stop_after;
    } cases[] = {
        {false, false, MPD_SINGLE_OFF, "Default", false},
        {false, true, MPD_SINGLE_OFF, "Repeat (playlist)", false},
        {false, true, MPD_SINGLE_ON, "Repeat (track)", false},
        {true, false, MPD_SINGLE_OFF, "Shuffle (tracks)", false},
        {true, true, MPD_SINGLE_OFF, "Shuffle (tracks)", false},
        {false, false, MPD_SINGLE_ONESHOT, "Default", true},
        {false, false, MPD_SINGLE_ON, "Default", true},
        {false, true, MPD_SINGLE_ONESHOT, "Repeat (playlist)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        // order_of returns an index into orders, so the name is compared instead of a position
        // that would shift with the table. Random outranks repeat: with both set the result is
        // "Shuffle (tracks)".
        EXPECT_STREQ(orders[order_of(c.random, c.repeat, c.single)].name, c.order);
        EXPECT_EQ(stops_after_current(c.repeat, c.single), c.stop_after);
    }
    // Every order MPD offers reads back as itself.
    for (std::size_t i = 0; i < orders.size(); ++i)
        EXPECT_EQ(order_of(orders[i].random, orders[i].repeat, orders[i].single ? MPD_SINGLE_ON : MPD_SINGLE_OFF), i);
}

}  // namespace
}  // namespace pelorine::player::mpd
