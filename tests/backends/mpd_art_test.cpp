// The pictures of MPD's songs through the web, from a real MPD: readpicture for an embedded one,
// albumart for a cover file, sized for the page as the embedded player's are.

#include <httplib.h>

#include <filesystem>

#include "tests/backends/mpd_server.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/art_files.h"

namespace e2e {
namespace {

using backends::mpd_server;

class mpd_art_test : public e2e_test {
protected:
    void SetUp() override {
        test_support::write_audio_with_picture(r.music / "Inside" / "e.flac", embedded, 30);
        test_support::write_audio(r.music / "Beside" / "f.flac", 30);
        test_support::write_file(r.music / "Beside" / "cover.png", cover);
        test_support::write_audio(r.music / "Plain" / "g.flac", 30);
        ASSERT_TRUE(mpd.start()) << "mpd did not start:\n" << mpd.log();
        // Over TCP with MPD's music directory unknown: the songs are URIs to the host, which cannot
        // read their files; every picture comes from MPD.
        const auto address = "127.0.0.1:" + std::to_string(port);
        start_connected({"--player", "mpd", "--mpd", address, "--http", "127.0.0.1:0"});
        ASSERT_TRUE(host->wait_for_line("Connected to MPD at " + address + " (music directory unknown)", start_limit))
            << dump();
        web = host->wait_for_web_interface(start_limit);
        ASSERT_TRUE(web);
        client = std::make_unique<httplib::Client>("127.0.0.1", web->port);
        client->set_bearer_token_auth(web->token);
        client->set_read_timeout(std::chrono::seconds(30));
        mpd.mpc({"add", "Inside/e.flac"});
        mpd.mpc({"add", "Beside/f.flac"});
        mpd.mpc({"add", "Plain/g.flac"});
    }
    void TearDown() override { stop_if_running(); }

    /// GET path once the queue holds three songs (the host learns MPD's queue from its idle).
    httplib::Result get(const std::string& path) {
        for (int i = 0; i < 200; ++i) {
            auto items = client->Get("/api/playlists/0/items");
            if (items && items->body.find("g.flac") != std::string::npos) break;
        }
        return client->Get(path);
    }

    const std::string embedded = test_support::jpeg_picture(1500, 1000, 0x3355aa);
    const std::string cover = test_support::png_picture(100, 100, 0xaa5533);
    unsigned port = backends::free_port();
    mpd_server mpd{r.dir.path() / "mpd", r.music, port};
    std::optional<host_process::web_interface> web;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(mpd_art_test, PicturesComeFromMpdsReadpictureThenAlbumart) {
    auto inside = get("/api/playlists/0/items/0/art");
    ASSERT_TRUE(inside);
    ASSERT_EQ(inside->status, 200) << inside->body;
    EXPECT_EQ(inside->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(test_support::picture_size(inside->body), std::make_pair(600u, 400u));

    auto beside = get("/api/playlists/0/items/1/art");
    ASSERT_TRUE(beside);
    ASSERT_EQ(beside->status, 200) << beside->body;
    EXPECT_EQ(beside->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(beside->body, cover);

    auto plain = get("/api/playlists/0/items/2/art");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 404);
    // MPD's refusals of a song without a picture are answers, not errors on the console.
    for (const auto& line : host->lines()) EXPECT_EQ(line.find("MPD refused"), std::string::npos) << line;

    mpd.mpc({"play", "2"});
    mpd.status_until("%songpos%", [](auto& s) { return s == "2"; });
    for (int i = 0; i < 200; ++i) {
        auto p = client->Get("/api/player");
        if (p && p->body.find("Beside/f.flac") != std::string::npos) break;
    }
    auto playing = client->Get("/api/player/art");
    ASSERT_TRUE(playing);
    EXPECT_EQ(playing->status, 200);
    EXPECT_EQ(playing->body, cover);
}

}  // namespace
}  // namespace e2e
