// The web interface's JSON API against a real `pelorine` with the component: who gets in, what a
// bad request changes (nothing), each route's answer, and the event stream.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/web/web_host.h"

namespace {

using web_test::control;
using web_test::event_stream;
using web_test::json;
using web_test::web_host;

// Each row is one GET sent with call_bare and exactly the credentials it lists; the rows that
// expect 401 rely on call_bare adding no token of its own. The last part follows the token into
// the cookie and looks for it in the console.
TEST(web_access, only_the_token_on_the_right_address_gets_in) {
    web_host host;
    const std::string port = std::to_string(host.port());
    const std::string& token = host.token();
    struct row {
        const char* name;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    const std::vector<row> rows{
        {"no token", "/api/console", {}, 401},
        {"no token for a page either", "/", {}, 401},
        {"wrong bearer", "/api/console", {{"Authorization", "Bearer " + token + "x"}}, 401},
        {"bearer one character short", "/api/console", {{"Authorization", "Bearer " + token.substr(1)}}, 401},
        {"bearer", "/api/console", {{"Authorization", "Bearer " + token}}, 200},
        {"query parameter", "/api/console?token=" + token, {}, 200},
        {"wrong query parameter", "/api/console?token=nope", {}, 401},
        {"cookie", "/api/console", {{"Cookie", "a=b; pelorine_token=" + token}}, 200},
        {"wrong cookie", "/api/console", {{"Cookie", "pelorine_token=" + token + "0"}}, 401},
        {"page with the token", "/?token=" + token, {}, 200},
        {"another host name, even with the token",
         "/api/console",
         {{"Authorization", "Bearer " + token}, {"Host", "attacker.example:" + port}},
         403},
        {"the right name on another port",
         "/api/console",
         {{"Authorization", "Bearer " + token}, {"Host", "127.0.0.1:1"}},
         403},
        {"no port", "/api/console", {{"Authorization", "Bearer " + token}, {"Host", "127.0.0.1"}}, 403},
        {"localhost", "/api/console", {{"Authorization", "Bearer " + token}, {"Host", "localhost:" + port}}, 200},
        {"IPv6 loopback", "/api/console", {{"Authorization", "Bearer " + token}, {"Host", "[::1]:" + port}}, 200},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto res = host.call_bare("GET", r.path, {}, r.headers);
        EXPECT_EQ(res.status, r.status);
    }
    // The first visit with the token leaves it in a cookie that scripts and other sites never see.
    auto first = host.call_bare("GET", "/?token=" + token);
    auto cookie = first.headers.find("Set-Cookie");
    // Stops the test here when the header is missing, since the next line dereferences the
    // iterator.
    ASSERT_NE(cookie, first.headers.end());
    // The whole header is compared, so a lost or reordered attribute fails too. Max-Age is in
    // seconds: 34560000 / 86400 = 400 days.
    EXPECT_EQ(cookie->second, "pelorine_token=" + token + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=34560000");
    // The token appears on standard output once, in the start-up line, and never in the console.
    auto lines = host.call("GET", "/api/console").body.dump();
    // The answer was dumped to one string, so this search covers every field of every console
    // line.
    EXPECT_EQ(lines.find(token), std::string::npos);
}

// The first host stays alive for the whole test, which keeps its port taken while the second
// process tries to listen on it. The second is started as a plain child process, because it is
// expected to have no web interface to call.
TEST(web_access, a_given_token_is_used_and_a_taken_port_leaves_the_host_running) {
    web_host first({"--token", "my-own.token_1"});
    EXPECT_EQ(first.token(), "my-own.token_1");
    EXPECT_EQ(first.call("GET", "/api/components").status, 200);

    // A profile of its own, so the two hosts share nothing but the port they compete for.
    test_support::temp_dir profile;
    test_support::child_process second(PELORINE_BINARY, {"--profile", profile.path().string(), "--audio", "null",
                                                         "--http", "127.0.0.1:" + std::to_string(first.port())});
    ASSERT_TRUE(
        second.wait_for_line("ERROR : Web interface: cannot listen on 127.0.0.1:" + std::to_string(first.port())));
    // Without its web interface, the host still starts the component.
    ASSERT_TRUE(second.wait_for_line("Initializing"));
    // Checked only after both lines were seen, so it shows that the host outlived the failed
    // listen; the exit code 0 then shows that SIGTERM still ends it in an orderly way.
    EXPECT_TRUE(second.running());
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait_exit(), 0);
}

TEST(web_access, an_address_other_machines_reach_is_said_so) {
    test_support::temp_dir profile;
    // Port 0 lets the system pick a free port, which the test cannot know beforehand; the line
    // expected below therefore stops at the colon before the port.
    test_support::child_process host(PELORINE_BINARY, {"--profile", profile.path().string(), "--audio", "null",
                                                       "--http", "0.0.0.0:0", "--token", "t0ken"});
    auto line = host.wait_for_line("Web interface: http://0.0.0.0:");
    ASSERT_TRUE(line);
    EXPECT_TRUE(host.wait_for_line("ERROR : Web interface: listening on 0.0.0.0, which other machines can reach"));
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait_exit(), 0);
}

// Takes the state of an open dialog, sends every bad request, and then compares the same dialog
// and the chooser with what they were. The dialog has to stay open throughout, because its id is
// part of most paths.
TEST(web_api, bad_requests_are_refused_and_change_nothing) {
    web_host host;
    auto before = host.open_page();
    const std::string id = std::to_string(before.at("dialog").get<std::uint64_t>());
    const std::string port_field = "/api/dialogs/" + id + "/controls/1004";
    struct row {
        const char* name;
        std::string path;
        std::string body;
        int status;
    };
    // The chooser rows fix the order of the checks: with no chooser open, a well-formed request
    // gets 409 but a malformed one gets 400, so the body is judged before the state. Likewise a
    // page id that is no GUID gives 400, and a proper GUID that no page has gives 404. The last
    // body holds 102400 letters plus its JSON wrapping.
    const std::vector<row> rows{
        {"not JSON", port_field, "{\"text\":", 400},
        {"not an object", port_field, "[\"text\"]", 400},
        {"empty object", port_field, "{}", 400},
        {"text of the wrong type", port_field, "{\"text\": 5}", 400},
        {"two changes at once", port_field, "{\"text\": \"x\", \"click\": true}", 400},
        {"click false", port_field, "{\"click\": false}", 400},
        {"select on an edit", port_field, "{\"select\": 1}", 400},
        {"select out of the list", "/api/dialogs/" + id + "/controls/1010", "{\"select\": 7}", 400},
        {"negative select", "/api/dialogs/" + id + "/controls/1010", "{\"select\": -1}", 400},
        {"unknown control", "/api/dialogs/" + id + "/controls/4242", "{\"click\": true}", 404},
        {"unknown dialog", "/api/dialogs/999999/controls/1004", "{\"text\": \"x\"}", 404},
        {"chooser when none is open", "/api/chooser", "{\"cancel\": true}", 409},
        {"chooser, bad body", "/api/chooser", "{\"path\": 1}", 400},
        {"script of the wrong type", "/api/titleformat", "{\"script\": []}", 400},
        {"page that is no GUID", "/api/preferences/nothing/open", "", 400},
        {"page nobody registered", "/api/preferences/{00000000-0000-0000-0000-000000000001}/open", "", 404},
        {"body over the cap", port_field, "{\"text\": \"" + std::string(100 * 1024, 'a') + "\"}", 413},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto res = host.call("POST", r.path, r.body);
        EXPECT_EQ(res.status, r.status);
        // An assertion rather than an expectation: an answer that is no JSON object ends the test
        // at this row, and the trace names which one it was.
        ASSERT_TRUE(res.body.is_object());
        EXPECT_TRUE(res.body.contains("error")) << res.body.dump();
    }
    // The whole dialog is compared, so a change to any of its controls shows, not just one to the
    // control that was addressed.
    EXPECT_EQ(host.call("GET", "/api/dialogs/" + id).body, before);
    // The inner pair starts with a string, so nlohmann::json builds an object with one key here,
    // not an array.
    EXPECT_EQ(host.call("GET", "/api/chooser").body, json({{"chooser", nullptr}}));
}

// Walks one dialog from opening to deletion, and each step builds on the state the previous one
// left. The host starts with a stored com_port and two music folders, which later reappear in
// control 1004 and in the chooser's list.
TEST(web_api, the_preferences_page_through_the_api) {
    web_host host({"--set", "com_port=com7"}, {"Jazz", "Rock"});
    auto tree = host.call("GET", "/api/preferences").body;
    // The sizes are asserted before indexing because operator[] on a non-const json array adds
    // null elements when the index is past the end, rather than failing.
    ASSERT_EQ(tree.at("branches").size(), 1u);
    EXPECT_EQ(tree["branches"][0]["name"], "Tools");
    ASSERT_EQ(tree.at("pages").size(), 1u);
    EXPECT_EQ(tree["pages"][0], json({{"guid", "{B3BBE560-14AE-4F72-B46B-3736497FB0DA}"},
                                      {"name", "Pelorine"},
                                      {"parent", "{627C0767-0793-44F8-8087-BE4934311282}"}}));

    auto page = host.open_page();
    EXPECT_EQ(page.at("width"), 287);
    EXPECT_EQ(page.at("height"), 185);
    EXPECT_EQ(page.at("font"), "MS Shell Dlg");
    EXPECT_EQ(page.at("controls").size(), 14u);
    EXPECT_EQ(control(page, 1005).at("text"), "Connect");
    EXPECT_EQ(control(page, 1005).at("x"), 147);
    EXPECT_EQ(control(page, 1004).at("text"), "com7");
    // Disabled at first; the click on 1011 below enables it, which is why the selection is made
    // only after that click.
    EXPECT_EQ(control(page, 1010).at("enabled"), false);
    const std::string dialog = "/api/dialogs/" + std::to_string(page.at("dialog").get<std::uint64_t>());

    // Each change answers the dialog's new state.
    auto typed = host.call("POST", dialog + "/controls/1007", R"({"text": "%title%"})");
    ASSERT_EQ(typed.status, 200);
    EXPECT_EQ(control(typed.body, 1007).at("text"), "%title%");
    // The answer to a click covers the whole dialog, so one response shows both the tick on 1011
    // and its effect on 1010.
    auto ticked = host.call("POST", dialog + "/controls/1011", R"({"click": true})");
    EXPECT_EQ(control(ticked.body, 1011).at("checked"), true);
    EXPECT_EQ(control(ticked.body, 1010).at("enabled"), true);
    auto chosen = host.call("POST", dialog + "/controls/1010", R"({"select": 0})");
    EXPECT_EQ(control(chosen.body, 1010).at("selected"), 0);

    // "...": the answer comes as soon as the chooser is open; the chooser starts at the folder in
    // the field and lists its subfolders.
    auto browse = host.call("POST", dialog + "/controls/1003", R"({"click": true})");
    ASSERT_EQ(browse.status, 200);
    EXPECT_EQ(browse.body.at("chooser_open"), true);
    // Copied with auto on purpose: at() returns a reference into the temporary answer, which is
    // gone at the end of this statement.
    auto chooser = host.call("GET", "/api/chooser").body.at("chooser");
    EXPECT_EQ(chooser.at("folder"), host.music().string());
    EXPECT_EQ(chooser.at("subfolders"), json({"Jazz", "Rock"}));
    // "open" only moves the chooser to another folder and keeps it open; "path", used further
    // down, picks a folder and closes it.
    auto moved = host.call("POST", "/api/chooser", json({{"open", (host.music() / "Rock").string()}}).dump());
    EXPECT_EQ(moved.body.at("chooser").at("folder"), (host.music() / "Rock").string());
    auto up = host.call("POST", "/api/chooser", json({{"open", host.music().string()}}).dump());
    EXPECT_EQ(up.body.at("chooser").at("subfolders"), json({"Jazz", "Rock"}));
    auto picked = host.call("POST", "/api/chooser", json({{"path", (host.music() / "Jazz").string()}}).dump());
    EXPECT_EQ(picked.status, 200);
    EXPECT_EQ(picked.body.at("chooser"), nullptr);
    auto after = host.call("GET", dialog).body;
    // The picked folder is appended after a semicolon and does not replace the field: with "/m" in
    // it, picking "/m/Jazz" gives "/m;/m/Jazz".
    EXPECT_EQ(control(after, 1002).at("text"), host.music().string() + ";" + (host.music() / "Jazz").string());

    EXPECT_EQ(host.call("DELETE", dialog).status, 200);
    EXPECT_EQ(host.call("GET", dialog).status, 404);
    // A second delete finds nothing and says so with 404, so deleting is not silently repeatable.
    EXPECT_EQ(host.call("DELETE", dialog).status, 404);
}

// Three read-mostly routes on one host: console paging by sequence number, the list of loaded
// components, and the formatting of a script.
TEST(web_api, console_components_and_title_formatting) {
    web_host host;
    auto all = host.call("GET", "/api/console").body;
    // Two lines are the least that make the since=1 check below meaningful, as it must leave at
    // least one.
    ASSERT_GE(all.at("lines").size(), 2u);
    EXPECT_EQ(all["lines"][0]["sequence"], 1);
    const auto last = all.at("last").get<int>();
    auto newer = host.call("GET", "/api/console?since=" + std::to_string(last)).body;
    EXPECT_EQ(newer.at("lines").size(), 0u);
    auto from_second = host.call("GET", "/api/console?since=1").body;
    EXPECT_EQ(from_second.at("lines").size(), all.at("lines").size() - 1);
    EXPECT_EQ(host.call("GET", "/api/console?since=x").status, 400);

    auto components = host.call("GET", "/api/components").body.at("components");
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].at("name"), "Pelorine");
    EXPECT_EQ(components[0].at("version"), "1.1");
    EXPECT_NE(components[0].at("file").get<std::string>().find("foo_pelorine"), std::string::npos);

    auto formatted = host.call("POST", "/api/titleformat", R"({"script": "$upper(%artist%) [%album%]"})").body;
    // No track is playing in this test, so the script runs on the sample track. $upper covers only
    // the artist, and the square brackets vanish from the output while the album inside them is
    // shown.
    EXPECT_EQ(formatted.at("source"), "sample");
    EXPECT_EQ(formatted.at("text"), "THE LANTERNS Harbour Lights");
}

// Sets a volume and an order, sends requests that must all fail, and reads the player again to see
// that the two accepted values survived.
TEST(web_api, the_player_volume_order_and_playlists) {
    web_host host;
    auto player = host.call("GET", "/api/player").body;
    EXPECT_EQ(player.at("state"), "stopped");
    EXPECT_EQ(player.at("track"), nullptr);
    EXPECT_EQ(player.at("orders"), json({"Default", "Repeat (playlist)", "Repeat (track)", "Random", "Shuffle (tracks)",
                                         "Shuffle (albums)", "Shuffle (folders)"}));

    auto louder =
        host.call_bare("PUT", "/api/player/volume", R"({"db": -12.5})", {{"Authorization", "Bearer " + host.token()}});
    EXPECT_EQ(louder.status, 200);
    // -12.5 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(louder.body.at("volume_db"), -12.5);
    auto shuffled = host.call_bare("PUT", "/api/player/order", json({{"name", "Shuffle (tracks)"}}).dump(),
                                   {{"Authorization", "Bearer " + host.token()}});
    EXPECT_EQ(shuffled.body.at("order"), "Shuffle (tracks)");

    struct row {
        const char* method;
        const char* path;
        const char* body;
    };
    // The rows cover a volume above the accepted range, a number sent as a string, cut-off JSON,
    // an order that is not in the list, a negative position, and a seek that is absolute and
    // relative at once.
    for (auto r : {row{"PUT", "/api/player/volume", R"({"db": 3})"}, row{"PUT", "/api/player/volume", R"({"db": "0"})"},
                   row{"PUT", "/api/player/volume", "{"}, row{"PUT", "/api/player/order", R"({"name": "Sideways"})"},
                   row{"POST", "/api/player/seek", R"({"position": -1})"},
                   row{"POST", "/api/player/seek", R"({"position": 1, "delta": 1})"}}) {
        SCOPED_TRACE(std::string(r.path) + " " + r.body);
        auto res = host.call_bare(r.method, r.path, r.body, {{"Authorization", "Bearer " + host.token()}});
        EXPECT_EQ(res.status, 400);
    }
    auto after = host.call("GET", "/api/player").body;
    EXPECT_EQ(after.at("volume_db"), -12.5);
    EXPECT_EQ(after.at("order"), "Shuffle (tracks)");
    // Nothing to play in an empty playlist: the player stays stopped.
    EXPECT_EQ(host.call("POST", "/api/player/play").body.at("state"), "stopped");

    auto lists = host.call("GET", "/api/playlists").body.at("playlists");
    ASSERT_EQ(lists.size(), 1u);
    auto first = lists[0];
    EXPECT_TRUE(first.at("version").is_number_unsigned());
    // The version's value is not fixed by this test, only its type. Removing it from this copy
    // lets the rest be compared as a whole, so an unexpected extra field fails as well.
    first.erase("version");
    EXPECT_EQ(first, json({{"index", 0}, {"name", "Default"}, {"count", 0}, {"active", true}, {"playing", false}}));
}

// The order of the steps matters: Help is clicked once before a stream exists and once while one
// is open, and the same click must lead to a console line the first time and to an event the
// second.
TEST(web_events, console_lines_and_control_changes_arrive_on_the_stream) {
    web_host host;
    auto page = host.open_page();
    const std::string dialog = "/api/dialogs/" + std::to_string(page.at("dialog").get<std::uint64_t>());
    // Help with no browser connected: the console gives the help's address.
    host.call("POST", dialog + "/controls/1008", R"({"click": true})");
    EXPECT_TRUE(host.process().wait_for_line("Title formatting help: http://127.0.0.1:" + std::to_string(host.port()) +
                                             "/#/titleformat"));

    event_stream events(host.port(), host.token());
    // Waiting for the greeting makes sure the stream is established before anything changes, so
    // the events that follow cannot be missed.
    ASSERT_TRUE(events.wait_for("event: hello"));
    EXPECT_EQ(events.wait_status(), 200);

    host.call("POST", dialog + "/controls/1007", R"({"text": "[%album%]"})");
    EXPECT_TRUE(events.wait_for("event: dialog\ndata: ")) << events.text();
    // Matched as raw text: the data is JSON without spaces, so a different way of writing it out
    // would break these expectations even with equal content.
    EXPECT_TRUE(events.wait_for(R"("text":"[%album%]")")) << events.text();

    // Connect: the link goes down and up again on the console, and so on the stream.
    host.call("POST", dialog + "/controls/1005", R"({"click": true})");
    EXPECT_TRUE(events.wait_for(R"("text":"Deactivated")")) << events.text();
    EXPECT_TRUE(events.wait_for("event: console")) << events.text();

    // With a browser connected, Help shows the guide there.
    host.call("POST", dialog + "/controls/1008", R"({"click": true})");
    EXPECT_TRUE(events.wait_for("event: show\ndata: {\"page\":\"titleformat\"}")) << events.text();
}

// Opens the chooser while a single stream is connected, drops that stream, and waits for the host
// to cancel. The field that the chooser was opened for must then read as it did before.
TEST(web_events, the_chooser_closes_when_the_last_browser_goes) {
    web_host host;
    auto page = host.open_page();
    const std::string dialog = "/api/dialogs/" + std::to_string(page.at("dialog").get<std::uint64_t>());
    const auto before = control(page, 1002).at("text");
    {
        // The block's end destroys this stream, and that is the browser leaving. It is the only
        // one, so it is also the last.
        event_stream browser(host.port(), host.token());
        ASSERT_TRUE(browser.wait_for("event: hello"));
        ASSERT_EQ(host.call("POST", dialog + "/controls/1003", R"({"click": true})").body.at("chooser_open"), true);
        ASSERT_TRUE(browser.wait_for("event: chooser\ndata: {"));
    }
    // The host notices the stream is gone at its next write to it, then cancels on its main loop;
    // each answer shows the host's state at that moment (the time limit only guards against a hang).
    bool closed = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!closed && std::chrono::steady_clock::now() < give_up) {
        closed = host.call("GET", "/api/chooser").body.at("chooser").is_null();
        // Used as a pause of up to 50 ms between two polls: the text is one the host is not
        // expected to print, so the wait normally runs out.
        if (!closed) host.process().wait_for_line("never printed", std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(closed);
    // Cancelling adds no folder to the field, whereas picking one would append it.
    EXPECT_EQ(control(host.call("GET", dialog).body, 1002).at("text"), before);
}

// Fills every stream slot, checks that one more is turned away while ordinary requests still work,
// and then ends the host with the eight streams still open.
TEST(web_events, streams_are_capped_and_the_host_ends_promptly_with_them_open) {
    web_host host;
    // Declared after the host, so the streams are destroyed before it. The pointers keep each
    // stream at a fixed address while the vector grows.
    std::vector<std::unique_ptr<event_stream>> streams;
    // As many as the server keeps threads for, then one more.
    for (int i = 0; i < 8; ++i) {
        streams.push_back(std::make_unique<event_stream>(host.port(), host.token()));
        // Each stream must be greeted before the next is opened; otherwise the ninth could arrive
        // before all eight slots were taken.
        ASSERT_TRUE(streams.back()->wait_for("event: hello")) << i;
    }
    event_stream refused(host.port(), host.token());
    EXPECT_EQ(refused.wait_status(), 503);
    // The refused stream is closed as well as answered with 503, so it does not go on holding a
    // connection.
    EXPECT_TRUE(refused.wait_end());
    // The other requests are still served.
    EXPECT_EQ(host.call("GET", "/api/components").status, 200);

    host.process().signal(SIGTERM);
    EXPECT_EQ(host.process().wait_exit(), 0);
    // The streams are still owned by the vector here, so the end each one sees comes from the
    // host's exit and not from the test closing them.
    for (auto& s : streams) EXPECT_TRUE(s->wait_end());
}

}  // namespace
