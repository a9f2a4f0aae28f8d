// The web interface against clients that try to break it, a real `pelorine` behind it: names and
// tags that are not UTF-8, bodies past the cap, connections that never finish their request, pages
// of other sites. Each table row is one attack with the answer it must get; after each table the
// host still answers, and what it holds is unchanged.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wav_file.h"
#include "tests/web/raw_client.h"
#include "tests/web/web_host.h"

namespace {

using namespace web_test;
using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

// Bounds the waiting loops below, so that a hang ends as a failed test after 20 seconds; a passing
// run should end its loops well before.
constexpr milliseconds limit{20000};

// Chunked transfer coding gives each chunk's size in hex without a prefix, so 14 becomes "e".
std::string hex(std::size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", n);
    return text;
}

// Starts a request that carries the right Host and a valid token, so a refusal is due to what the
// row adds. Each header in `more` must end with CRLF, and the caller also has to supply the empty
// line that ends the head; without it the host goes on waiting for headers.
std::string head(const web_host& host, const std::string& request_line, const std::string& more = {}) {
    return request_line + "\r\nHost: 127.0.0.1:" + std::to_string(host.port()) + "\r\nAuthorization: Bearer " +
           host.token() + "\r\n" + more;
}

// Follows one badly named file through the routes that show it: browse, add, play, player,
// console, events and remove. Each must answer with valid JSON, since a serializer that meets a
// stray byte may throw in place of giving an answer.
TEST(web_guard, names_and_text_that_are_not_utf8_never_break_an_answer) {
    web_host host;
    // The byte E9 opens a three-byte sequence in UTF-8, but a dot follows it, so the name cannot
    // be decoded.
    const std::string name = "caf\xe9.wav";
    test_support::write_wav(host.music() / name, 30);
    const std::string music = host.music().string();
    auto list = host.call("POST", "/api/playlists", R"({"name": "Mixed"})");
    ASSERT_EQ(list.status, 201);
    const std::string items = "/api/playlists/" + std::to_string(list.body.at("index").get<int>()) + "/items";

    // The browser shows the name with U+FFFD, and gives its exact form, which add takes back.
    auto folder = host.call("GET", "/api/browse?path=" + music);
    ASSERT_EQ(folder.status, 200);
    // A discarded value is what the JSON parser returns for text it cannot parse, so this tells a
    // broken answer from an empty one.
    ASSERT_FALSE(folder.body.is_discarded());
    ASSERT_EQ(folder.body.at("entries").size(), 1u);
    const auto& entry = folder.body.at("entries")[0];
    // The three bytes EF BF BD are U+FFFD in UTF-8. Different bad bytes would all look like this,
    // so the shown name cannot lead back to the file; name_bytes keeps the byte as %E9.
    EXPECT_EQ(entry.at("name"), "caf\xef\xbf\xbd.wav");
    EXPECT_EQ(entry.at("name_bytes"), "caf%E9.wav");
    EXPECT_EQ(entry.at("path_bytes"), music + "/caf%E9.wav");
    // The braces build an array that holds one object, {"paths": [{"bytes": ...}]}. With one pair
    // fewer, "paths" would be the object itself.
    auto added = host.call("POST", items, json{{"paths", {{{"bytes", entry.at("path_bytes")}}}}}.dump());
    ASSERT_EQ(added.status, 200) << added.body.dump();
    EXPECT_EQ(added.body.at("added"), 1);

    struct row {
        const char* what;
        const char* method;
        std::string path;
        std::string body;
        int status;
    };
    // The order matters: the item is played before the player is asked, so that answer has the bad
    // name in it. The last two rows are escapes that do not decode: %E has one digit where two are
    // needed, and %zz has none.
    const std::vector<row> rows{
        {"the folder by its exact form", "GET", "/api/browse?path_bytes=" + music, "", 200},
        {"the playlist's items", "GET", items, "", 200},
        {"play it", "POST", items + "/0/play", "", 200},
        {"the player while it plays", "GET", "/api/player", "", 200},
        {"the playlists", "GET", "/api/playlists", "", 200},
        {"the console", "GET", "/api/console", "", 200},
        {"a broken exact form", "GET", "/api/browse?path_bytes=" + music + "/caf%E", "", 400},
        {"add by a broken exact form", "POST", items, R"({"paths": [{"bytes": "/x%zz"}]})", 400},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto res = host.call(r.method, r.path, r.body);
        EXPECT_EQ(res.status, r.status) << res.body.dump();
        EXPECT_FALSE(res.body.is_discarded()) << "the answer is not valid JSON";
    }
    // The exact form has to survive the way through the playlist and the player, or a page could
    // not name the same file again.
    auto item = host.call("GET", items).body.at("items")[0];
    EXPECT_EQ(item.at("path_bytes"), music + "/caf%E9.wav");
    auto player = host.call("GET", "/api/player").body;
    EXPECT_EQ(player.at("path_bytes"), music + "/caf%E9.wav");
    EXPECT_EQ(player.at("track").at("path_bytes"), music + "/caf%E9.wav");

    // Each answer is given and releases its request: more plays than the server has threads.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(host.call("POST", items + "/0/play").status, 200) << i;
    EXPECT_EQ(host.call("GET", "/").status, 200);
    // Events carry JSON as well, so the stream is checked on its own: a player event must still
    // arrive after all the plays of this file.
    event_stream events(host.port(), host.token());
    EXPECT_TRUE(events.wait_for("event: player"));
    // And it can be removed again.
    EXPECT_EQ(host.call("DELETE", items, R"({"indices": [0]})").status, 200);
    EXPECT_EQ(host.call("GET", items).body.at("count"), 0);
}

// What counts is where a path leads, not how it is spelled: a link under the music folder is
// refused when its target lies outside, and taken when it stays inside.
TEST(web_guard, links_and_the_kernels_folders_lead_nowhere) {
    // The music folders name the kernel's folders too, as a token holder could set them.
    web_host host({"--set", "music_directory={music};/dev;/proc/self"}, {"Alpha"});
    const std::string music = host.music().string();
    test_support::write_wav(host.music() / "Alpha" / "a.wav", 5);
    // create_symlink takes the target first and the link second, so this makes music/escape point
    // to the root folder.
    std::filesystem::create_symlink("/", host.music() / "escape");
    std::filesystem::create_symlink("/proc", host.music() / "kernel");
    std::filesystem::create_symlink(host.music() / "Alpha", host.music() / "inside");
    // A sibling of the music folder, so its file can be reached from there only through the link
    // made below.
    const auto outside = host.music().parent_path() / "outside";
    std::filesystem::create_directories(outside);
    test_support::write_wav(outside / "b.wav", 5);
    std::filesystem::create_symlink(outside, host.music() / "elsewhere");
    auto list = host.call("POST", "/api/playlists", R"({"name": "Links"})");
    ASSERT_EQ(list.status, 201);
    const std::string items = "/api/playlists/" + std::to_string(list.body.at("index").get<int>()) + "/items";

    struct row {
        const char* what;
        std::string path;
        int browse, add;
    };
    // Browse and add must agree on each path, or one route would open what the other refuses. The
    // folders under /dev and /proc are refused even though the settings name them as music
    // folders.
    const std::vector<row> rows{
        {"a link to /", music + "/escape", 403, 403},
        {"below a link to /", music + "/escape/etc", 403, 403},
        {"a link to /proc", music + "/kernel", 403, 403},
        {"/dev as a music folder", "/dev", 403, 403},
        {"/proc/self as a music folder", "/proc/self", 403, 403},
        {"below /proc/self", "/proc/self/root", 403, 403},
        {"a link elsewhere", music + "/elsewhere", 403, 403},
        {"a link that stays inside", music + "/inside", 200, 200},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto shown = host.call("GET", "/api/browse?path=" + r.path);
        EXPECT_EQ(shown.status, r.browse) << shown.body.dump();
        auto added = host.call("POST", items, json{{"paths", {r.path}}}.dump());
        EXPECT_EQ(added.status, r.add) << added.body.dump();
    }
    // What is offered: only the music folder itself, and in it only what can be opened.
    auto roots = host.call("GET", "/api/browse").body.at("entries");
    // Three music folders are configured, but the two of the kernel are not offered, which leaves
    // one.
    ASSERT_EQ(roots.size(), 1u) << roots.dump();
    EXPECT_EQ(roots[0].at("path"), music);
    auto folder = host.call("GET", "/api/browse?path=" + music).body;
    std::vector<std::string> names;
    for (const auto& e : folder.at("entries")) names.push_back(e.at("name"));
    // The links escape, kernel and elsewhere are in the folder too but are not listed, because
    // opening them would be refused. The comparison also fixes the order of the names.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "inside"}));
    // The whole folder (without the link to /, whose walk would be the whole disk): its walk
    // follows the links, never into /proc (whose links lead to / again), and what one reaches
    // outside is left out.
    std::filesystem::remove(host.music() / "escape");
    auto added = host.call("POST", items, json{{"paths", {music}}}.dump());
    EXPECT_EQ(added.status, 200) << added.body.dump();
    auto listed = host.call("GET", items).body;
    // The count is of the whole playlist, so what the row for the inside link added is part of it,
    // not just what this walk found.
    ASSERT_EQ(listed.at("count"), 2) << listed.dump();
    for (const auto& item : listed.at("items"))
        EXPECT_EQ(item.at("path").get<std::string>().find("outside"), std::string::npos) << item.dump();
    // The one file left out is outside/b.wav, met through the elsewhere link. The add still
    // answers 200, so this line is where the omission is told.
    EXPECT_TRUE(host.process().wait_for_line("left out 1 files that links lead to outside"));
}

// Sends requests over raw connections, because an ordinary HTTP client would not produce lengths
// and framing as broken as these. A refusal has to come while the body is still arriving, and
// without the host keeping what it has read.
TEST(web_guard, bodies_past_the_cap_are_refused_as_they_come) {
    web_host host;
    // A peak does not go down again, so a body that was held and then freed would still show in
    // the second reading.
    const long before = peak_kib(host.process().pid());
    const auto lists_before = host.call("GET", "/api/playlists").body.at("playlists").size();
    // The size line is hex: 10000 is 65536 bytes, the same as the 0x10000 spaces after it. At 1024
    // of these a row sends 64 MiB.
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    // This text is 19 bytes long. The row that is accepted sends it as a chunk of 5 and one of 14,
    // written "5" and "e", so the host has to join them before it parses.
    const std::string json_body = R"({"name": "Chunked"})";
    struct row {
        const char* what;
        std::string head;
        /// Chunks of 64 KiB sent after the head, until the host stops reading.
        int chunks;
        std::string tail;
        int status;
    };
    // A body over the cap gets 413, and a request whose framing is wrong or ambiguous gets 400.
    // The 1 GiB row sends 1 MiB at most, so its refusal has to rest on the stated length. A length
    // beside chunks leaves two answers to where the body ends, so neither is followed.
    const std::vector<row> rows{
        {"64 MiB in chunks",
         head(host, "POST /api/playlists HTTP/1.1",
              "Transfer-Encoding: chunked\r\n"
              "Content-Type: application/json\r\n\r\n"),
         1024, "0\r\n\r\n", 413},
        {"64 MiB in chunks again",
         head(host, "POST /api/playlists HTTP/1.1",
              "Transfer-Encoding: chunked\r\n"
              "Content-Type: application/json\r\n\r\n"),
         1024, "0\r\n\r\n", 413},
        {"a length of 1 GiB",
         head(host, "POST /api/playlists HTTP/1.1",
              "Content-Length: 1073741824\r\n"
              "Content-Type: application/json\r\n\r\n"),
         16, "", 413},
        {"a length that is no number",
         head(host, "POST /api/playlists HTTP/1.1",
              "Content-Length: -1\r\n"
              "Content-Type: application/json\r\n\r\n"),
         0, "", 400},
        {"a length beside chunks",
         head(host, "POST /api/playlists HTTP/1.1",
              "Content-Length: 5\r\n"
              "Transfer-Encoding: chunked\r\n"
              "Content-Type: application/json\r\n\r\n"),
         0, "0\r\n\r\n", 400},
        {"another transfer coding",
         head(host, "POST /api/playlists HTTP/1.1",
              "Transfer-Encoding: gzip, chunked\r\n"
              "Content-Type: application/json\r\n\r\n"),
         0, "0\r\n\r\n", 400},
        {"broken chunk framing",
         head(host, "POST /api/playlists HTTP/1.1",
              "Transfer-Encoding: chunked\r\n"
              "Content-Type: application/json\r\n\r\n"),
         0, "zz\r\n{}\r\n0\r\n\r\n", 400},
        {"a small body in chunks is taken",
         head(host, "POST /api/playlists HTTP/1.1",
              "Transfer-Encoding: chunked\r\n"
              "Content-Type: application/json\r\n\r\n"),
         0,
         "5\r\n" + json_body.substr(0, 5) + "\r\n" + hex(json_body.size() - 5) + "\r\n" + json_body.substr(5) +
             "\r\n0\r\n\r\n",
         201},
        {"a head of 1 MiB", head(host, "GET /api/player HTTP/1.1", "X-Pad: " + std::string(1 << 20, 'a') + "\r\n\r\n"),
         0, "", 400},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        raw_connection c(host.port());
        ASSERT_TRUE(c.connected());
        // The host may answer and close before everything is sent. A failed send then just ends
        // the sending, and the answer is still read and compared, so early refusal is no test
        // failure.
        bool sent = c.send(r.head);
        for (int i = 0; sent && i < r.chunks; ++i) sent = c.send(chunk);
        if (sent) c.send(r.tail);
        auto answer = c.read_all();
        EXPECT_EQ(status_of(answer), r.status) << answer.substr(0, 200);
    }
    const long after = peak_kib(host.process().pid());
    std::cout << "peak memory: " << before << " KiB before, " << after << " KiB after 128 MiB of refused bodies\n";
    // The bound is 32 MiB in KiB, half of one 64 MiB body, so keeping even a single refused body
    // whole would go past it.
    EXPECT_LT(after - before, 32 * 1024) << "the refused bodies were kept";
    // Only the small chunked body made a playlist.
    auto lists = host.call("GET", "/api/playlists").body.at("playlists");
    // The names are compared as well as the count, so a refused row that made a playlist would
    // show in either.
    ASSERT_EQ(lists.size(), lists_before + 1) << lists.dump();
    EXPECT_EQ(lists.back().at("name"), "Chunked");
}

TEST(web_guard, clients_that_never_finish_their_request_hold_nothing) {
    web_host host;
    // Sixteen clients that begin a request and then send a byte of a header now and then, never
    // reaching its end: none is ever idle long enough for a read time-out.
    const std::string partial =
        "GET /api/player HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) + "\r\nX-Slow: ";
    // The connections stay open until the test ends unless the host closes them; nothing here lets
    // go of one early.
    std::vector<std::unique_ptr<raw_connection>> stalled;
    for (int i = 0; i < 16; ++i) {
        stalled.push_back(std::make_unique<raw_connection>(host.port()));
        ASSERT_TRUE(stalled.back()->connected());
        ASSERT_TRUE(stalled.back()->send(partial));
    }
    // Only the trickle thread touches these flags until it is joined, and the main thread reads
    // them after that, so no lock is needed.
    std::vector<bool> closed(stalled.size(), false);
    // Runs beside the main thread, so that the ordinary requests below are made while the slow
    // connections are still being fed.
    std::thread trickle([&] {
        const auto give_up = steady::now() + limit;
        // Each round starts with all true, and one open connection clears it. The loop ends when
        // every connection is closed, or after the limit, in which case the checks after the join
        // name those still open.
        for (bool all = false; !all && steady::now() < give_up;) {
            all = true;
            for (std::size_t i = 0; i < stalled.size(); ++i) {
                // A flag once set stays set, and that connection is not written to again. A failed
                // send already proves the close; otherwise the connection is looked at without
                // waiting, because the first send after a close can still succeed.
                if (!closed[i]) closed[i] = !stalled[i]->send("a") || stalled[i]->closed_within(milliseconds(0));
                all = all && closed[i];
            }
            // Each client sends about five bytes a second, so a time-out that restarts with every
            // byte would never run out; only a bound on the whole request can end these.
            std::this_thread::sleep_for(milliseconds(200));
        }
    });
    // Requests with the token are served meanwhile, over and over.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(host.call("GET", "/api/player").status, 200) << i;
    EXPECT_EQ(host.call("GET", "/").status, 200);
    // And the host closes each of the slow ones before long.
    trickle.join();
    // The index in the message tells which of the sixteen clients was left open.
    for (std::size_t i = 0; i < closed.size(); ++i) EXPECT_TRUE(closed[i]) << i;
}

TEST(web_guard, shutting_down_waits_for_no_client) {
    web_host host;
    raw_connection stalled(host.port());
    ASSERT_TRUE(stalled.connected());
    // The text stops after one header, without the empty line that ends a head, so the server is
    // left waiting for the rest of the request.
    ASSERT_TRUE(stalled.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    // The connection is taken up by the server before the host is asked to end.
    EXPECT_EQ(host.call("GET", "/api/components").status, 200);
    const auto asked = steady::now();
    // SIGTERM asks the host to end in an orderly way. The loop then looks every millisecond, which
    // keeps the printed time close to the real one.
    host.process().signal(SIGTERM);
    while (host.process().running() && steady::now() - asked < limit) std::this_thread::sleep_for(milliseconds(1));
    const auto took = std::chrono::duration_cast<milliseconds>(steady::now() - asked);
    std::cout << "exit after SIGTERM with a half-open connection: " << took.count() << " ms\n";
    // Zero means that the host ended by itself through its normal way out; a process killed by the
    // signal would not report it.
    EXPECT_EQ(host.process().wait_exit(), 0);
}

// Each request has a valid token from head(), so a 403 here is about where the request comes from
// or the type of its body, not about who sends it.
TEST(web_guard, pages_of_other_sites_steer_nothing) {
    web_host host;
    const std::string own = "http://127.0.0.1:" + std::to_string(host.port());
    // The same address with the next port is another origin, yet browsers count it as the same
    // site, so a SameSite cookie would still be sent from there.
    const std::string other = "http://127.0.0.1:" + std::to_string(host.port() + 1);
    auto before = host.call("GET", "/api/playlists").body;
    struct row {
        const char* what;
        std::string request_line;
        std::string headers;
        std::string body;
        int status;
    };
    const std::string json_type = "Content-Type: application/json\r\n";
    // Rows that test the origin give the JSON type along with their body, and the rows that test
    // the type have no foreign origin, so each refusal has one cause.
    const std::vector<row> rows{
        {"another port's page", "POST /api/playlists HTTP/1.1", "Origin: " + other + "\r\n" + json_type,
         R"({"name": "x"})", 403},
        {"another port, by the fetch metadata", "POST /api/playlists HTTP/1.1",
         "Sec-Fetch-Site: same-site\r\n" + json_type, R"({"name": "x"})", 403},
        {"another site", "POST /api/player/stop HTTP/1.1", "Origin: http://evil.example\r\n", "", 403},
        {"a cross-site form", "POST /api/player/stop HTTP/1.1", "Sec-Fetch-Site: cross-site\r\n", "", 403},
        {"an opaque origin", "DELETE /api/playlists/0 HTTP/1.1", "Origin: null\r\n", "", 403},
        {"a text body", "POST /api/playlists HTTP/1.1", "Origin: " + own + "\r\nContent-Type: text/plain\r\n",
         R"({"name": "x"})", 403},
        {"a form body", "POST /api/playlists HTTP/1.1", "Content-Type: application/x-www-form-urlencoded\r\n",
         R"({"name": "x"})", 403},
        {"a body of no type", "PUT /api/player/volume HTTP/1.1", "", R"({"db": -50})", 403},
        {"another port's event stream", "GET /api/events HTTP/1.1", "Origin: " + other + "\r\n", "", 403},
        // The host's own page is served.
        {"the host's own page", "POST /api/playlists HTTP/1.1",
         "Origin: " + own + "\r\nSec-Fetch-Site: same-origin\r\n" + json_type, R"({"name": "Mine"})", 201},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        raw_connection c(host.port());
        ASSERT_TRUE(c.connected());
        // Without this the server could keep the connection open after its answer, and read_all
        // would wait for an end that does not come.
        std::string more = r.headers + "Connection: close\r\n";
        if (!r.body.empty()) more += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
        // The added CRLF is the empty line that closes the head; the body follows directly, with
        // the length given above.
        ASSERT_TRUE(c.send(head(host, r.request_line, more + "\r\n") + r.body));
        auto answer = c.read_all();
        EXPECT_EQ(status_of(answer), r.status) << answer.substr(0, 300);
    }
    // The refused rows also tried to delete a playlist, so exactly one more than before means that
    // nothing was removed either.
    auto after = host.call("GET", "/api/playlists").body.at("playlists");
    ASSERT_EQ(after.size(), before.at("playlists").size() + 1) << after.dump();
    EXPECT_EQ(after.back().at("name"), "Mine");
    // The refused request asked for -50 dB; a volume still at 0 shows that the refusal came before
    // the change.
    EXPECT_EQ(host.call("GET", "/api/player").body.at("volume_db"), 0.0);
}

}  // namespace
