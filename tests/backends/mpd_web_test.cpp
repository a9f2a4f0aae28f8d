// The web interface with --player mpd while MPD stalls in the middle of an answer: every request
// is answered from what the host knows, while MPD is still silent.

#include <gtest/gtest.h>

#include "tests/backends/fake_mpd.h"
#include "tests/support/temp_dir.h"
#include "tests/web/web_host.h"

namespace {

TEST(mpd_web, TheWebIsAnsweredWhileMpdStalls) {
    test_support::temp_dir dir{"mpd-web"};
    backends::fake_mpd mpd("stall", dir.path(), dir.path());
    web_test::web_host host({"--player", "mpd", "--mpd", mpd.socket()});
    ASSERT_TRUE(mpd.said("stalling"));
    for (const char* path :
         {"/api/player", "/api/playlists", "/api/playlists/0/items?offset=0&count=10", "/api/console?since=0"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(host.call("GET", path).status, 200);
    }
    // Still the first stall: the answers above did not wait for MPD to be dropped.
    EXPECT_FALSE(mpd.has_said("connection 2"));
}

}  // namespace
