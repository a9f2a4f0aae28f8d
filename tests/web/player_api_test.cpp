// The player's routes of the web interface against a real `pelorine` with the component, real WAV
// files and the phone on a pseudo-terminal: each route's effect seen through later answers, bad
// requests that change nothing, and the events that follow a change the phone makes.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/qr_scan.h"
#include "tests/web/web_host.h"

namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Bounds the wait for the host to start, for its clean exit and for a player state, so that a hang
// fails the test instead of blocking the run. Reaching it is a failure, not an expected delay.
constexpr milliseconds limit{30000};

/// A query parameter's value, percent-encoded.
std::string encoded(const std::string& text) {
    // Indexed by half a byte at a time: a newline (0x0A) gives hex[0] and hex[10], so "%0A", and
    // "á", two bytes in UTF-8, becomes "%C3%A1".
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned char because a byte above 127 would be negative in a signed char: isalnum
    // is undefined for such values, and the shift would index before the start of the digits.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.')
            out += static_cast<char>(c);
        else
            out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

// What `call` hands back. The status stays 0 when no HTTP answer came at all, which no expected
// status equals; a body that isn't JSON is a discarded value rather than an exception.
struct answer {
    int status = 0;
    json body;
};

// Each test gets its own host process, music folder and phone, so tests can change playlists and
// settings freely. SetUp returns with the phone connected and `client` holding the port and token
// the host announced; TearDown also checks that the host ends cleanly.
class player_api : public ::testing::Test {
protected:
    void SetUp() override {
        struct song {
            std::filesystem::path file;
            std::string artist, title, album;
        };
        // The artists of b.wav and c.wav differ from their folder's name, so a title such as "Beta
        // - Song B" can come from the tags but not from the path.
        for (const song& s : {song{r.music / "Alpha" / "a.wav", "Alpha", "Song A", "First"},
                              song{r.music / "Alpha" / "b.wav", "Beta", "Song B", "First"},
                              song{r.music / "Alpha" / "c.wav", "Gamma", "Song C", "First"}}) {
            // The 60 here is the length in seconds that later checks read back as 60.0, and it
            // leaves room for the seeks to 40 and 20.
            test_support::write_wav(s.file, 60);
            test_support::tag_wav(s.file, {{"artist", s.artist}, {"title", s.title}, {"album", s.album}});
        }
        // Gives browsing a second entry beside Alpha, and gives the bad requests a folder that
        // exists but has nothing to play.
        std::filesystem::create_directories(r.music / "Empty");
        auto args = r.host_args();
        // Replaces the value that follows "--http". Stopping one short keeps args[i + 1] inside
        // the vector, and writing it as i + 1 < size avoids the wrap that size - 1 would have on
        // an empty one.
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--http") args[i + 1] = http_address();
        host = std::make_unique<e2e::host_process>(args);
        // A failed ASSERT here leaves SetUp and skips the test body, but TearDown still runs. The
        // waits come before any request, since the port and token are known only once the host has
        // reported them.
        ASSERT_TRUE(host->wait_for_line("Activated", limit)) << dump();
        ASSERT_TRUE(r.phone.wait_for_peer(limit));
        auto web = host->wait_for_web_interface(limit);
        ASSERT_TRUE(web) << dump();
        // The address asks for port 0, so the system picks a free one and the host's own report is
        // the only place to learn it.
        port = web->port;
        token = web->token;
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_bearer_token_auth(token);
        client->set_read_timeout(std::chrono::seconds(30));
    }
    void TearDown() override {
        // SetUp can end by an exception before the host is made, for example while the songs are
        // written, and there is then nothing to stop.
        if (!host) return;
        // Asked to end rather than killed, so every test that got a host also checks that it shuts
        // down with exit code 0 from whatever state the test left it in.
        host->signal(SIGTERM);
        EXPECT_EQ(host->wait_exit(limit), 0) << dump();
    }

    // Read by SetUp, not by a constructor, so a derived fixture's override takes effect before the
    // host starts.
    virtual std::string http_address() const { return "127.0.0.1:0"; }

    std::string dump() const {
        std::string out;
        if (host)
            for (const auto& l : host->lines()) out += l + "\n";
        return out;
    }

    /// A request with a raw body.
    httplib::Result send(const std::string& method, const std::string& path, const std::string& text) {
        // GET drops the text, and a method not named here is sent as DELETE, so a mistyped method
        // name in a table would go out as a deletion.
        if (method == "GET") return client->Get(path);
        if (method == "POST") return client->Post(path, text, "application/json");
        if (method == "PUT") return client->Put(path, text, "application/json");
        if (method == "PATCH") return client->Patch(path, text, "application/json");
        return client->Delete(path, text, "application/json");
    }
    // A null body, the default, is sent as empty text, while json::object() is sent as "{}". Tests
    // that post a command without arguments therefore pass json::object().
    answer call(const std::string& method, const std::string& path, const json& body = nullptr) {
        auto res = send(method, path, body.is_null() ? std::string() : body.dump());
        if (!res) return {};
        return {res->status, json::parse(res->body, nullptr, false)};
    }
    // Accepts any 2xx status (204 / 100 is 2). A failure is recorded without ending the test, as
    // ASSERT can't be used in a function that returns a value; the caller goes on with whatever
    // body came.
    json ok(const std::string& method, const std::string& path, const json& body = nullptr) {
        auto a = call(method, path, body);
        EXPECT_EQ(a.status / 100, 2) << method << " " << path << ": " << a.body.dump();
        return a.body;
    }

    /// Asks for the player's state until `done` holds for it (a hang guard bounds the asking).
    json player_until(const std::function<bool(const json&)>& done) {
        // Returns the last state seen even when time ran out, so a caller that depends on the
        // condition must check it again on the result. The state is asked for at least once,
        // because the clock is read after the first try.
        json p;
        const auto give_up = std::chrono::steady_clock::now() + limit;
        do {
            p = ok("GET", "/api/player");
            if (done(p)) break;
            std::this_thread::yield();
        } while (std::chrono::steady_clock::now() < give_up);
        return p;
    }

    // Builds paths in the form the interface reports, so they can be compared as text. The empty
    // case is kept apart because joining an empty path would add a trailing slash, and the result
    // would no longer equal the music folder's path.
    std::string music(const std::string& rest = {}) const {
        return (rest.empty() ? r.music : r.music / rest).lexically_normal().string();
    }

    /// Fills the first playlist with the three songs and plays the first.
    void fill_and_play() {
        // The inner braces make a JSON array of one path. The folder expands to its three songs in
        // the order a, b, c, which the callers rely on: index 0 is Song A, 1 is Song B and 2 is
        // Song C.
        auto added = ok("POST", "/api/playlists/0/items", {{"paths", {music("Alpha")}}});
        ASSERT_EQ(added["added"], 3);
        auto p = ok("POST", "/api/playlists/0/items/0/play", json::object());
        ASSERT_EQ(p["state"], "playing");
    }

    // Declared before the host and the client so that it is destroyed after them: the folders and
    // the phone's terminal outlive the process that uses them.
    e2e::rig r;
    std::unique_ptr<e2e::host_process> host;
    int port = 0;
    std::string token;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(player_api, browse_add_list_and_play) {
    // An empty path asks for the list of music folders. Its parent is null, as nothing lies above
    // it, whereas a music folder's parent is the empty string, which can be passed back as a path
    // to reach this list.
    auto roots = ok("GET", "/api/browse?path=");
    ASSERT_EQ(roots["entries"].size(), 1u);
    EXPECT_EQ(roots["entries"][0]["path"], music());
    EXPECT_TRUE(roots["parent"].is_null());

    auto top = ok("GET", "/api/browse?path=" + encoded(music()));
    // The two entries are Alpha and the empty folder made in SetUp; a folder is listed even with
    // nothing playable in it.
    ASSERT_EQ(top["entries"].size(), 2u);
    EXPECT_EQ(top["entries"][0], (json{{"name", "Alpha"}, {"path", music("Alpha")}, {"kind", "folder"}}));
    EXPECT_EQ(top["parent"], "") << "up from a music folder is the list of folders";
    auto alpha = ok("GET", "/api/browse?path=" + encoded(music("Alpha")));
    ASSERT_EQ(alpha["entries"].size(), 3u);
    EXPECT_EQ(alpha["entries"][1]["kind"], "audio");
    EXPECT_EQ(alpha["parent"], music());

    // A folder and a file, the file put before the folder's songs.
    EXPECT_EQ(ok("POST", "/api/playlists/0/items", {{"paths", {music("Alpha")}}})["added"], 3);
    // Inserting at 0 pushes the folder's songs down by one. The playlist is now Song C, A, B, C,
    // so index 1 is Song A and index 2 is Song B in the checks below.
    auto one = ok("POST", "/api/playlists/0/items", {{"paths", {music("Alpha/c.wav")}}, {"at", 0}});
    EXPECT_EQ(one, (json{{"first", 0}, {"added", 1}}));

    // "count" in the query is the page size, but in the answer it is the playlist's full length:
    // two items come back with a count of 4.
    auto items = ok("GET", "/api/playlists/0/items?offset=1&count=2");
    EXPECT_EQ(items["count"], 4);
    EXPECT_EQ(items["offset"], 1);
    ASSERT_EQ(items["items"].size(), 2u);
    EXPECT_EQ(items["items"][0], (json{{"index", 1}, {"path", music("Alpha/a.wav")}, {"title", "Alpha - Song A"}}));
    EXPECT_EQ(items["items"][1]["title"], "Beta - Song B");
    // With four entries, offset 3 leaves one, and the page is cut short. An offset beyond the end
    // gives an empty page, not an error.
    EXPECT_EQ(ok("GET", "/api/playlists/0/items?offset=3&count=100")["items"].size(), 1u) << "a page past the end";
    EXPECT_TRUE(ok("GET", "/api/playlists/0/items?offset=99")["items"].empty());

    auto p = ok("POST", "/api/playlists/0/items/2/play", json::object());
    EXPECT_EQ(p["state"], "playing");
    EXPECT_EQ(p["title"], "Beta - Song B");
    EXPECT_EQ(p["artist"], "Beta");
    EXPECT_EQ(p["album"], "First");
    EXPECT_EQ(p["playlist"], 0);
    EXPECT_EQ(p["index"], 2);
    EXPECT_EQ(p["path"], music("Alpha/b.wav"));
    // The length may not be known yet when the play request is answered, so the state is asked for
    // until it is above 0.
    p = player_until([](const json& p) { return p["length"].get<double>() > 0; });
    EXPECT_DOUBLE_EQ(p["length"].get<double>(), 60.0);
    EXPECT_EQ(ok("GET", "/api/playlists/0/items?offset=0&count=1")["playing"], 2);
    auto lists = ok("GET", "/api/playlists");
    EXPECT_EQ(lists["playlists"][0]["playing"], true);
    EXPECT_EQ(lists["playlists"][0]["count"], 4);

    // Removing takes the given items, each once.
    EXPECT_EQ(ok("DELETE", "/api/playlists/0/items", {{"indices", {0, 3, 0}}})["removed"], 2);
    items = ok("GET", "/api/playlists/0/items?offset=0&count=10");
    ASSERT_EQ(items["items"].size(), 2u);
    EXPECT_EQ(items["items"][0]["title"], "Alpha - Song A");
    EXPECT_EQ(items["items"][1]["title"], "Beta - Song B");
}

TEST_F(player_api, items_move_together_and_the_playing_one_goes_with_them) {
    fill_and_play();  // Song A, B, C; A plays
    EXPECT_EQ(ok("GET", "/api/playlists")["can"],
              (json{{"create", true}, {"rename", true}, {"remove", true}, {"move", true}}));
    // Reads the order back through the interface, so the checks see what a page would show and not
    // just what the move's answer claims.
    auto titles = [&] {
        std::vector<std::string> out;
        // Kept in a variable because looping directly over ok(...)["items"] would hold a reference
        // into a temporary that may be gone before the first step of the loop.
        const auto items = ok("GET", "/api/playlists/0/items?offset=0&count=10");
        for (const auto& i : items["items"]) out.push_back(i["title"].get<std::string>());
        return out;
    };
    // "to" is the index that the first moved item has afterwards, counted with the moved items
    // taken out. The moved items end up side by side in their playlist order, not in the order
    // given.
    struct row {
        const char* name;
        json from;
        int to;
        std::vector<std::string> after;
        int playing;
    };
    // Each row starts from the order the row before left. In the second, B C A loses A and B,
    // leaving C; putting them back at 1 gives C B A, with B before A although 2 was given first.
    // Rows can't be reordered or dropped without working out the ones after them again.
    for (const auto& r : {
             row{"one item to the end", {0}, 2, {"Song B", "Song C", "Song A"}, 2},
             row{"two apart, together (given in any order)", {2, 0}, 1, {"Song C", "Song B", "Song A"}, 2},
             row{"to the top", {2}, 0, {"Song A", "Song C", "Song B"}, 0},
             row{"where they are already", {1, 2}, 1, {"Song A", "Song C", "Song B"}, 0},
         }) {
        SCOPED_TRACE(r.name);
        auto a = call("POST", "/api/playlists/0/items/move", {{"from", r.from}, {"to", r.to}});
        ASSERT_EQ(a.status, 200) << a.body.dump();
        // The count is of the items given, not of those whose index changed: the last row leaves
        // the order alone and still reports 2.
        EXPECT_EQ(a.body["moved"], r.from.size());
        std::vector<std::string> shown;
        // Cuts "Alpha - Song A" down to "Song A", so that the table needs no artists.
        for (const auto& t : titles()) shown.push_back(t.substr(t.find("Song")));
        EXPECT_EQ(shown, r.after);
        EXPECT_EQ(ok("GET", "/api/player")["index"], r.playing) << "the playing item goes with its song";
    }
}

TEST_F(player_api, find_in_a_playlist_without_case_or_accents) {
    fill_and_play();  // Alpha - Song A (a.wav), Beta - Song B (b.wav), Gamma - Song C (c.wav)
    // The text is encoded, but the window is appended as it stands, since its & and = must stay
    // query syntax.
    auto find = [&](const std::string& text, const std::string& window = "") {
        return ok("GET", "/api/playlists/0/items?filter=" + encoded(text) + window);
    };
    struct row {
        const char* filter;
        std::vector<int> indices;
    };
    // An index is the item's place in the playlist, not among the matches: "BETA" finds one item
    // and reports 1. A title and a file name are each searched on their own, so text that would
    // span both finds nothing.
    for (const auto& r : {
             row{"song", {0, 1, 2}},
             row{"BETA", {1}},
             row{"gámmá", {2}},  // accents in the filter fold too
             row{"c.wav", {2}},  // the file name
             row{"alpha - s", {0}},
             row{"Alpha\nSong", {}},  // the title and the file name are apart
             row{"nothing like it", {}},
         }) {
        SCOPED_TRACE(r.filter);
        auto j = find(r.filter);
        // "count" is the number of matches and "total" the playlist's length, which stays 3 even
        // when nothing matches.
        EXPECT_EQ(j["count"], r.indices.size());
        EXPECT_EQ(j["total"], 3);
        std::vector<int> got;
        for (const auto& i : j["items"]) got.push_back(i["index"].get<int>());
        EXPECT_EQ(got, r.indices);
    }
    // A window over the matches, each with its title and path.
    auto window = find("song", "&offset=1&count=1");
    ASSERT_EQ(window["items"].size(), 1u);
    EXPECT_EQ(window["items"][0], (json{{"index", 1}, {"path", music("Alpha/b.wav")}, {"title", "Beta - Song B"}}));
    EXPECT_EQ(window["count"], 3);
    // An edit is seen by the next search.
    ok("POST", "/api/playlists/0/items/move", {{"from", {2}}, {"to", 0}});
    // Song C has moved from 2 to 0, so a result remembered from before the move would show here as
    // the old index. The removal below then takes index 0, which is that same song.
    EXPECT_EQ(find("gamma")["items"][0]["index"], 0);
    ok("DELETE", "/api/playlists/0/items", {{"indices", {0}}});
    EXPECT_EQ(find("gamma")["count"], 0);
    // An overlong filter is refused before it can pass for a search without matches, and an
    // unknown playlist is 404 with a filter just as without one.
    EXPECT_EQ(call("GET", "/api/playlists/0/items?filter=" + std::string(1100, 'x')).status, 400);
    EXPECT_EQ(call("GET", "/api/playlists/9/items?filter=a").status, 404);
}

TEST_F(player_api, transport_volume_and_order) {
    fill_and_play();
    auto player = ok("GET", "/api/player");
    // Compared as a whole, so both the names and their sequence count. The order route takes these
    // same names, not their numbers.
    EXPECT_EQ(player["orders"], (json{"Default", "Repeat (playlist)", "Repeat (track)", "Random", "Shuffle (tracks)",
                                      "Shuffle (albums)", "Shuffle (folders)"}));
    EXPECT_EQ(player["script"], "$if2(%artist% - %title%, %_filename_ext%)") << "the phone's title format";

    // One request and the one field of the player's state it should change. The field is checked
    // in the request's own answer and again in a fresh read.
    struct step {
        const char* method;
        const char* route;
        json body;
        const char* field;
        json expected;
    };
    // The steps run on from each other. Pausing twice must stay paused, so pause is not a toggle.
    // From Song A, next leads to B and then to index 2, and previous goes back to B. Volumes
    // include both ends of the range, -100 and 0. An empty script brings back the default title
    // format. Random checks only that something plays, since the song is up to chance.
    const std::vector<step> steps{
        {"POST", "/api/player/pause", json::object(), "state", "paused"},
        {"POST", "/api/player/pause", json::object(), "state", "paused"},
        {"POST", "/api/player/play", json::object(), "state", "playing"},
        {"POST", "/api/player/next", json::object(), "title", "Beta - Song B"},
        {"POST", "/api/player/next", json::object(), "index", 2},
        {"POST", "/api/player/previous", json::object(), "title", "Beta - Song B"},
        {"PUT", "/api/player/volume", {{"db", -38.27}}, "volume_db", -38.27},
        {"PUT", "/api/player/volume", {{"db", -12.5}}, "volume_db", -12.5},
        {"PUT", "/api/player/volume", {{"db", -100}}, "volume_db", -100.0},
        {"PUT", "/api/player/volume", {{"db", 0}}, "volume_db", 0.0},
        {"PUT", "/api/player/order", {{"name", "Shuffle (albums)"}}, "order", "Shuffle (albums)"},
        {"PUT", "/api/player/order", {{"name", "Default"}}, "order", "Default"},
        {"PUT", "/api/player/script", {{"script", "%title% [%album%]"}}, "title", "Song A First"},
        {"PUT", "/api/player/script", {{"script", ""}}, "title", "Alpha - Song A"},
        {"POST", "/api/player/random", json::object(), "state", "playing"},
        {"POST", "/api/player/stop", json::object(), "state", "stopped"},
        {"POST", "/api/player/play", json::object(), "state", "playing"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.route) + " " + s.body.dump());
        // The script steps are judged by the playing song's title, and the earlier steps leave
        // another song playing. Starting Song A first makes the result fixed: "%title% [%album%]"
        // gives "Song A First".
        if (std::string(s.route) == "/api/player/script") ok("POST", "/api/playlists/0/items/0/play", json::object());
        auto after = ok(s.method, s.route, s.body);
        EXPECT_EQ(after[s.field], s.expected) << after.dump();
        EXPECT_EQ(ok("GET", "/api/player")[s.field], s.expected) << "the state stays";
    }

    // Seeking: to a position, then by a delta from there (never past the start).
    ok("POST", "/api/playlists/0/items/0/play", json::object());
    // A song that has just been started may not be seekable yet, so the seek waits for the player
    // to say it is.
    ASSERT_TRUE(player_until([](const json& p) { return p["can_seek"] == true; })["can_seek"]);
    // Paused so that the position doesn't run on between the two seeks, which would blur the
    // bounds below.
    ok("POST", "/api/player/pause", json::object());
    // One second of slack is left for where the seek lands. From about 40, a delta of -30 gives
    // about 10: at least 9, and below 39, which shows that it really went back.
    EXPECT_GE(ok("POST", "/api/player/seek", {{"position", 40}})["position"].get<double>(), 39.0);
    auto back = ok("POST", "/api/player/seek", {{"delta", -30}})["position"].get<double>();
    EXPECT_GE(back, 9.0);
    EXPECT_LT(back, 39.0);
}

TEST_F(player_api, playlists_made_renamed_activated_removed) {
    // The host starts with one playlist, so the new one gets index 1, and that index addresses it
    // in the requests that follow.
    EXPECT_EQ(ok("POST", "/api/playlists", {{"name", "Road"}}), (json{{"index", 1}, {"name", "Road"}}));
    EXPECT_EQ(ok("PATCH", "/api/playlists/1", {{"name", "Road trip"}})["name"], "Road trip");
    EXPECT_EQ(ok("POST", "/api/playlists/1/activate", json::object())["active"], 1);
    auto lists = ok("GET", "/api/playlists");
    ASSERT_EQ(lists["playlists"].size(), 2u);
    EXPECT_EQ(lists["active"], 1);
    EXPECT_EQ(lists["playlists"][1]["name"], "Road trip");
    EXPECT_EQ(lists["playlists"][1]["active"], true);
    EXPECT_EQ(lists["playlists"][0]["active"], false);
    EXPECT_EQ(lists["playlists"][1]["count"], 0);
    // The playlist removed is the active one at this point; the first playlist is what remains.
    EXPECT_EQ(ok("DELETE", "/api/playlists/1")["removed"], 1);
    EXPECT_EQ(ok("GET", "/api/playlists")["playlists"].size(), 1u);
}

// The phone's playlist reply takes its titles from the active playlist and its playing index from
// the playing one: with another playlist playing, the index names an entry of that one.
TEST_F(player_api, phone_playlist_index_counts_in_the_playing_playlist) {
    fill_and_play();
    // Index 2 can't belong to the other playlist, which will hold a single song. That is what
    // tells the two sources apart in the phone's reply.
    ok("POST", "/api/playlists/0/items/2/play", json::object());
    ASSERT_EQ(ok("POST", "/api/playlists", {{"name", "Other"}})["index"], 1);
    // Activating changes which playlist is shown, not which one plays: Song C goes on playing from
    // the first.
    ok("POST", "/api/playlists/1/activate", json::object());
    ASSERT_EQ(ok("POST", "/api/playlists/1/items", {{"paths", {music("Alpha/b.wav")}}})["added"], 1);

    std::string error;
    auto reply = e2e::round_trip(r.phone, test_support::bytes_of("PLST"), phone::reply_kind::playlist, error);
    ASSERT_TRUE(reply) << error;
    auto decoded = phone::decode_playlist(*reply);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->titles, (std::vector<std::string>{"Beta - Song B"})) << "the active playlist's titles";
    EXPECT_EQ(decoded->playing_index, 2) << "the playing playlist's entry, past the end of the titles";

    // With nothing playing there is no index to give, and the reply carries the largest 16-bit
    // value instead. A reader must test for it before using the index.
    ok("POST", "/api/player/stop", json::object());
    reply = e2e::round_trip(r.phone, test_support::bytes_of("PLST"), phone::reply_kind::playlist, error);
    ASSERT_TRUE(reply) << error;
    EXPECT_EQ(phone::decode_playlist(*reply)->playing_index, 0xFFFF) << "stopped";
}

TEST_F(player_api, bad_requests_change_nothing) {
    fill_and_play();
    // Waits until the song is loaded and then pauses it, so the state has settled before the
    // snapshots. Otherwise fields such as can_seek could change by themselves and look like the
    // effect of a bad request.
    player_until([](const json& p) { return p["can_seek"] == true; });
    ok("POST", "/api/player/pause", json::object());
    auto before_player = ok("GET", "/api/player");
    auto before_lists = ok("GET", "/api/playlists");
    auto before_items = ok("GET", "/api/playlists/0/items?offset=0&count=10");

    // The body is raw text and goes through `send`, since malformed JSON can't be built as a json
    // value.
    struct row {
        const char* name;
        std::string method, path;
        std::string body;  // raw
        int status;
    };
    const std::string outside = (r.dir.path() / "elsewhere").string();
    std::filesystem::create_directories(outside);
    // A real, playable file, so its refusal comes from where it lies and not from its being
    // missing.
    test_support::write_wav(std::filesystem::path(outside) / "x.wav", 1);
    // Broadly, 400 is a bad value, 404 something the path names that doesn't exist, and 403 a
    // place outside the music folders. With three songs, adding at 4 is past the end; moving one
    // leaves two, so 2 is the last place and 3 is refused. Where a good path or index stands
    // beside a bad one, as in indices [1, 3], the whole request must be refused. A repeated index
    // is an error for a move, though a removal accepts it.
    const std::vector<row> rows{
        {"malformed JSON", "POST", "/api/player/seek", "{\"position\":", 400},
        {"not an object", "PUT", "/api/player/volume", "[-3]", 400},
        {"seek by neither", "POST", "/api/player/seek", R"({"to": 3})", 400},
        {"seek by both", "POST", "/api/player/seek", R"({"position": 3, "delta": 1})", 400},
        {"seek before the start", "POST", "/api/player/seek", R"({"position": -1})", 400},
        {"seek by text", "POST", "/api/player/seek", R"({"position": "3"})", 400},
        {"volume too loud", "PUT", "/api/player/volume", R"({"db": 0.5})", 400},
        {"volume too low", "PUT", "/api/player/volume", R"({"db": -101})", 400},
        {"volume as text", "PUT", "/api/player/volume", R"({"db": "-3"})", 400},
        {"unknown order", "PUT", "/api/player/order", R"({"name": "Sideways"})", 400},
        {"order by number", "PUT", "/api/player/order", R"({"name": 3})", 400},
        {"playlist without a name", "POST", "/api/playlists", R"({"name": ""})", 400},
        {"rename an unknown playlist", "PATCH", "/api/playlists/7", R"({"name": "x"})", 404},
        {"rename to nothing", "PATCH", "/api/playlists/0", R"({})", 400},
        {"remove an unknown playlist", "DELETE", "/api/playlists/7", "", 404},
        {"activate an unknown playlist", "POST", "/api/playlists/7/activate", "{}", 404},
        {"items of an unknown playlist", "GET", "/api/playlists/7/items", "", 404},
        {"a count too large", "GET", "/api/playlists/0/items?count=100000", "", 400},
        {"an offset that is no number", "GET", "/api/playlists/0/items?offset=-1", "", 400},
        {"add to an unknown playlist", "POST", "/api/playlists/7/items", R"({"paths": ["x"]})", 404},
        {"add nothing", "POST", "/api/playlists/0/items", R"({"paths": []})", 400},
        {"add past the end", "POST", "/api/playlists/0/items", json{{"paths", {music("Alpha")}}, {"at", 4}}.dump(),
         400},
        {"add at a negative index", "POST", "/api/playlists/0/items",
         json{{"paths", {music("Alpha")}}, {"at", -1}}.dump(), 400},
        {"add from outside the music folders", "POST", "/api/playlists/0/items",
         json{{"paths", {music("Alpha/a.wav"), outside + "/x.wav"}}}.dump(), 403},
        {"add through ..", "POST", "/api/playlists/0/items", json{{"paths", {music() + "/../elsewhere/x.wav"}}}.dump(),
         403},
        {"add through a backslash", "POST", "/api/playlists/0/items",
         json{{"paths", {music() + "\\..\\elsewhere"}}}.dump(), 403},
        {"add a folder with nothing to play", "POST", "/api/playlists/0/items",
         json{{"paths", {music("Empty")}}}.dump(), 400},
        {"remove an unknown item", "DELETE", "/api/playlists/0/items", R"({"indices": [1, 3]})", 400},
        {"move nothing", "POST", "/api/playlists/0/items/move", R"({"from": [], "to": 0})", 400},
        {"move an unknown item", "POST", "/api/playlists/0/items/move", R"({"from": [5], "to": 0})", 400},
        {"move past the end", "POST", "/api/playlists/0/items/move", R"({"from": [0], "to": 3})", 400},
        {"move an item twice", "POST", "/api/playlists/0/items/move", R"({"from": [1, 1], "to": 0})", 400},
        {"move without a place", "POST", "/api/playlists/0/items/move", R"({"from": [1]})", 400},
        {"move to a negative place", "POST", "/api/playlists/0/items/move", R"({"from": [1], "to": -1})", 400},
        {"move in an unknown playlist", "POST", "/api/playlists/7/items/move", R"({"from": [0], "to": 1})", 404},
        {"remove by text", "DELETE", "/api/playlists/0/items", R"({"indices": ["1"]})", 400},
        {"remove nothing", "DELETE", "/api/playlists/0/items", R"({"indices": []})", 400},
        {"play an unknown item", "POST", "/api/playlists/0/items/3/play", "{}", 404},
        {"play in an unknown playlist", "POST", "/api/playlists/5/items/0/play", "{}", 404},
        {"browse outside", "GET", "/api/browse?path=" + encoded(outside), "", 403},
        {"browse /", "GET", "/api/browse?path=/", "", 403},
        {"browse through ..", "GET", "/api/browse?path=" + encoded(music() + "/.."), "", 403},
        {"browse a missing folder", "GET", "/api/browse?path=" + encoded(music("Missing")), "", 404},
        {"an unknown player command", "POST", "/api/player/rewind", "{}", 404},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto res = send(row.method, row.path, row.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, row.status) << res->body;
        auto body = json::parse(res->body, nullptr, false);
        // Every refusal must carry a JSON object with an "error" text, including the one for an
        // unknown command, so a page can show the reason in the same way for each.
        EXPECT_TRUE(body.is_object() && body.contains("error") && body["error"].is_string()) << res->body;
    }
    auto after_player = ok("GET", "/api/player");
    // The position is left out as the one field that isn't a setting or a choice; all the others
    // must be exactly as before.
    before_player.erase("position");
    after_player.erase("position");
    EXPECT_EQ(after_player, before_player);
    // These two comparisons catch a request that was refused but half carried out, such as an add
    // that put in its good path before meeting the bad one.
    EXPECT_EQ(ok("GET", "/api/playlists"), before_lists);
    EXPECT_EQ(ok("GET", "/api/playlists/0/items?offset=0&count=10"), before_items);

    // The console says why a path was refused.
    auto console = ok("GET", "/api/console");
    std::string text;
    for (const auto& l : console["lines"]) text += l["text"].get<std::string>() + "\n";
    // The refusal names the offending path, not the valid a.wav that was sent ahead of it in the
    // same request.
    EXPECT_NE(text.find("refused to add " + outside + "/x.wav: it is not inside the music folders"), std::string::npos)
        << text;
    EXPECT_NE(text.find("refused to show " + outside), std::string::npos) << text;
}

TEST_F(player_api, events_follow_the_phone) {
    fill_and_play();
    // Loaded, so that the seek below is taken.
    ASSERT_TRUE(player_until([](const json& p) { return p["can_seek"] == true; })["can_seek"]);
    {
        // A stream gets the current state first.
        web_test::event_stream events(port, token);
        // These three waits come before any change, so that what follows can be put down to the
        // change and not to the opening state.
        ASSERT_TRUE(events.wait_for("event: player\ndata: {"));
        ASSERT_TRUE(events.wait_for("event: playlists\ndata: {"));
        ASSERT_TRUE(events.wait_for("event: settings\ndata: {"));
        // Looked up without waiting, because the waits above have already let the opening events
        // arrive.
        EXPECT_NE(events.text().find("\"state\":\"playing\""), std::string::npos) << events.text();
        // Then the position, while playing.
        EXPECT_TRUE(events.wait_for("event: position\ndata: {\"length\":60.0,\"position\":")) << events.text();

        // The phone pauses: the event says so.
        ASSERT_TRUE(r.phone.write_all(e2e::bytes_of("PAUS")));
        // The stream opened with the player playing, so this text can't come from the opening
        // state.
        EXPECT_TRUE(events.wait_for("\"state\":\"paused\"")) << events.text();
        // The phone adds a song: the playlist's count changes.
        ASSERT_TRUE(r.phone.write_all(e2e::with_string("LADD", e2e::phone_path(r.music, {"Alpha", "a.wav"}))));
        // Three songs from the first fill plus the phone's one.
        EXPECT_TRUE(events.wait_for("\"count\":4")) << events.text();
        // The phone's volume.
        ASSERT_TRUE(r.phone.write_all(std::vector<std::uint8_t>{'V', 'O', 'L', 'M', 0}));
        // The phone's volume byte 0 arrives as -100 dB, the lowest value the volume route accepts.
        EXPECT_TRUE(events.wait_for("\"volume_db\":-100.0")) << events.text();
        // A seek while paused: the new position comes at once, though no second goes by.
        ok("POST", "/api/player/seek", {{"position", 20}});
        // The position can be matched exactly because the player is paused; while playing it would
        // already have moved on.
        EXPECT_TRUE(events.wait_for("event: position\ndata: {\"length\":60.0,\"position\":20.0}")) << events.text();
    }
    {
        // A setting changed on the preferences page: the settings event, and the titles, which
        // follow the phone's title format.
        web_test::event_stream events(port, token);
        // This stream's opening settings still hold the old title format, so the text awaited
        // below has to come from the change.
        ASSERT_TRUE(events.wait_for("event: settings\ndata: {"));
        auto page = ok("POST", "/api/preferences/{B3BBE560-14AE-4F72-B46B-3736497FB0DA}/open", json::object());
        // Opening the page answers with a dialog number, and the controls are reached under that
        // number, so the page has to be opened first.
        const auto dialog = std::to_string(page["dialog"].get<std::uint64_t>());
        ok("POST", "/api/dialogs/" + dialog + "/controls/1007", {{"text", "%title%!"}});
        // Setting the text is enough: no further request stands between it and the event.
        EXPECT_TRUE(events.wait_for("\"title_format\":\"%title%!\"")) << events.text();
        EXPECT_TRUE(events.wait_for("\"title\":\"Song A!\"")) << events.text();
        // The playlist's titles are formed anew as well, not just the playing one: entry 1 is Song
        // B, now shown with the added mark.
        EXPECT_EQ(ok("GET", "/api/playlists/0/items?offset=1&count=1")["items"][0]["title"], "Song B!");
    }
    // A browser that comes back gets the state as it is now.
    web_test::event_stream again(port, token);
    // The pause and the fourth song happened while an earlier stream was open. Finding them here
    // shows that a new stream is given the present state, not merely the changes made after it
    // opens.
    ASSERT_TRUE(again.wait_for("event: playlists\ndata: {"));
    EXPECT_NE(again.text().find("\"state\":\"paused\""), std::string::npos) << again.text();
    EXPECT_NE(again.text().find("\"count\":4"), std::string::npos) << again.text();
}

// A web add of a folder that takes seconds to resolve (large zero-filled downloads) runs on the
// player's add worker: while its request waits for it, the web and the phone are answered.
TEST_F(player_api, a_long_web_add_leaves_the_web_and_the_phone_answered) {
    // 120 files of 64 MiB each, about 7.5 GiB in name. They are stretched rather than written, so
    // where the file system supports sparse files they take almost no disk space, yet read as
    // zeros.
    for (int i = 0; i < 120; ++i) {
        auto f = r.music / "downloads" / (std::to_string(i) + ".mp3");
        std::filesystem::create_directories(f.parent_path());
        // The file has to exist before it can be resized, so it is created empty and closed first.
        std::ofstream(f).close();
        std::filesystem::resize_file(f, std::uintmax_t{64} << 20);
    }
    // A client of its own, so that the waiting add and the probes don't share a connection and the
    // probes can't be held up on this side.
    httplib::Client adder("127.0.0.1", port);
    adder.set_bearer_token_auth(token);
    // Longer than the fixture's 30 seconds, since the answer comes when the whole folder has been
    // added.
    adder.set_read_timeout(std::chrono::seconds(120));
    // Atomic because the probes read it while the thread runs. The status and body are plain
    // variables, written by the thread and read after the join.
    std::atomic<bool> landed{false};
    int add_status = 0;
    json added;
    std::thread add([&] {
        auto res =
            adder.Post("/api/playlists/0/items", json{{"paths", {music("downloads")}}}.dump(), "application/json");
        // -1 stands for no answer at all, which keeps a lost connection apart from an HTTP error.
        add_status = res ? res->status : -1;
        if (res) added = json::parse(res->body, nullptr, false);
        landed = true;
    });
    // Probes while the add is on its way: each answered, and the add still waiting after them.
    int answered_while_adding = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(call("GET", "/api/player").status, 200);
        std::string error;
        auto reply = e2e::round_trip(r.phone, e2e::bytes_of("CHCK"), phone::reply_kind::check, error);
        EXPECT_EQ(reply, e2e::bytes_of("Y")) << error;
        // Counted after both the web and the phone have answered. A round that finishes after the
        // add has landed proves nothing about waiting, so it isn't counted, and all 3 must be.
        if (!landed) ++answered_while_adding;
    }
    // Joined before the results are read. The loop above uses EXPECT and not ASSERT: returning
    // early with the thread still running would end the whole test program.
    add.join();
    EXPECT_EQ(answered_while_adding, 3) << "the add landed before the probes were answered";
    // Answered once it landed, with what it added.
    EXPECT_EQ(add_status, 200) << added.dump();
    EXPECT_EQ(added["added"], 120) << added.dump();
    // A page size of 0 returns no items but still gives the playlist's length, so the 120 entries
    // needn't be fetched.
    EXPECT_EQ(ok("GET", "/api/playlists/0/items?count=0")["count"], 120);
}

TEST_F(player_api, connect_panel_on_loopback_has_no_code_but_the_port) {
    // No phone reaches a loopback address: no useless code, and the port to open instead.
    auto c = ok("GET", "/api/connect");
    // The port is the one really in use, not the 0 from the address. The missing url and code are
    // empty strings rather than null, so a page can test them as text.
    EXPECT_EQ(c["reachable"], false);
    EXPECT_EQ(c["port"], port);
    EXPECT_EQ(c["url"], "");
    EXPECT_EQ(c["svg"], "");
}

/// A host that phones on the network can reach.
class player_api_on_the_network : public player_api {
protected:
    // Listens on all of the machine's addresses, loopback among them, so the inherited SetUp can
    // still connect through 127.0.0.1.
    std::string http_address() const override { return "0.0.0.0:0"; }
};

TEST_F(player_api_on_the_network, the_code_is_on_standard_output_and_in_the_panel) {
    // Standard output carries the code, drawn in blocks, under a line that names no token.
    std::string out;
    for (const auto& l : host->lines()) out += l + "\n";
    const auto heading = out.find("Web interface: point a phone's camera at this code to open http://");
    ASSERT_NE(heading, std::string::npos) << out;
    // The search starts at the heading because the start-up line, which does carry the token, is
    // part of the same output.
    EXPECT_EQ(out.find(token, heading), std::string::npos) << "the token only in the start-up line";

    auto c = ok("GET", "/api/connect");
    EXPECT_EQ(c["reachable"], true);
    const auto url = c["url"].get<std::string>();
    EXPECT_NE(url.find("/pair?code="), std::string::npos) << url;
    EXPECT_EQ(url.find(token), std::string::npos) << "the panel's code pairs a phone: it never carries the main token";
    EXPECT_EQ(url.find("http://0.0.0.0"), std::string::npos) << "an address a phone can open, when there is one";
    // Cuts the panel's url down to scheme, host and port, so it can be compared with the address
    // printed on the terminal and the one in its code.
    const auto address = url.substr(0, url.find("/pair?"));
    EXPECT_TRUE(address.ends_with(":" + std::to_string(port))) << url;
    // Both places must offer the same address; otherwise the terminal and the panel could send a
    // phone to different ones.
    EXPECT_NE(out.find("to open " + address + " with its token"), std::string::npos) << out;

    // The code under that line, read as a phone's camera reads it (on a dark terminal too), and the
    // panel's.
    auto lines = host->lines();
    auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("point a phone's camera") != std::string::npos;
    });
    ASSERT_NE(first, lines.end());
    // Steps past the heading to the first drawn row. Each row starts with a terminal escape, so
    // the first line without one ends the code, and the range handed on leaves that line out.
    auto last = std::find_if(++first, lines.end(), [](const std::string& l) { return !l.starts_with("\x1b["); });
    auto drawn = test_support::qr_rows_of_terminal(std::vector<std::string>(first, last));
    ASSERT_TRUE(drawn) << out;
    // The terminal's code, seen only by whoever sees the start-up line, opens the host with its
    // token; the panel's pairs one phone.
    EXPECT_EQ(test_support::scan_qr(*drawn, 4, false), address + "/?token=" + token);
    EXPECT_EQ(test_support::scan_qr(*drawn, 4, true), address + "/?token=" + token);
    // The panel's drawing is decoded too, so that the picture and the url given beside it can't
    // drift apart.
    auto panel = test_support::qr_rows_of_svg(c["svg"].get<std::string>());
    ASSERT_TRUE(panel) << c["svg"];
    EXPECT_EQ(test_support::scan_qr(*panel, 0), url);

    // The console's ring, which the pages show, never holds the token.
    EXPECT_EQ(ok("GET", "/api/console").dump().find(token), std::string::npos);
}

}  // namespace
