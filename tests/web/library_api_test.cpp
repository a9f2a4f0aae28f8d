// The library's routes against a real `pelorine` on a music folder of real, tagged WAV files: the
// views and the search answer what the files hold, changes on disk show while the host runs, a
// restart reads nothing again, and a host killed during its first scan loses nothing.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The longest wait for a start, a scan or an exit before the test counts it as hung.
constexpr std::chrono::milliseconds limit{30000};

// Percent-encodes a query value byte by byte, so a space becomes %20 and é, two bytes in UTF-8,
// becomes %C3%A9.
std::string encoded(const std::string& text) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned: a negative char is not allowed in isalnum, and its shifted
    // value would index outside the digit table.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            out += static_cast<char>(c);
        else
            out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

// Runs a host on a folder of its own for each test. The files are written before the start, so the
// first scan finds them; a test may stop the host and start it again on the same profile, which is
// how the restarts are tested.
class library_api : public ::testing::Test {
protected:
    // Makes six files in all: four tagged songs and two in Odd without tags. The junk file is no
    // real WAV, yet it is counted, which is why the tests wait for six.
    void SetUp() override {
        song("Ann/First/1.wav", "Ann", "First", "Opening", "Jazz", "1");
        song("Ann/First/2.wav", "Ann", "First", "Café Noir", "Jazz", "2");
        song("Ann/Second/1.wav", "Ann", "Second", "Late", "Jazz", "1");
        song("Bob/Live/1.wav", "Bob", "Live", "Noir Encore", "Rock", "1");
        test_support::write_wav(r.music / "Odd" / "caf\xe9.wav", 1);  // a name that is not UTF-8
        test_support::write_file(r.music / "Odd" / "junk.wav", std::string(3000, '\x7f'));
        start();
    }
    void TearDown() override { stop(); }

    // Calling this again with the same path writes that file anew, which the tests use as a
    // retagging.
    void song(const std::string& relative, const std::string& artist, const std::string& album,
              const std::string& title, const std::string& genre, const std::string& track) {
        auto file = r.music / relative;
        test_support::write_wav(file, 1);
        test_support::tag_wav(
            file, {{"artist", artist}, {"album", album}, {"title", title}, {"genre", genre}, {"tracknumber", track}});
    }

    void start(std::vector<std::string> extra = {}) {
        auto args = r.host_args();
        // Stops one short of the end because the flag's value is the argument after it. Port 0
        // lets the system pick a free one, so the real port is known only once the host runs.
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--http") args[i + 1] = "127.0.0.1:0";
        args.insert(args.end(), extra.begin(), extra.end());
        host = std::make_unique<e2e::host_process>(args);
        auto web = host->wait_for_web_interface(limit);
        ASSERT_TRUE(web) << dump();
        client = std::make_unique<httplib::Client>("127.0.0.1", web->port);
        client->set_bearer_token_auth(web->token);
        client->set_read_timeout(std::chrono::seconds(30));
    }
    // Does nothing when there is no host, so TearDown may follow a test that has already stopped
    // its own. An exit code other than 0 fails the test.
    void stop() {
        if (!host) return;
        host->signal(SIGTERM);
        EXPECT_EQ(host->wait_exit(limit), 0) << dump();
        host.reset();
    }

    std::string dump() const {
        std::string out;
        if (host)
            for (const auto& l : host->lines()) out += l + "\n";
        return out;
    }

    // Gives the parsed answer after checking its status. Text that is not JSON comes back as a
    // discarded value and not as an exception; with no answer at all the failure is recorded and
    // null is returned.
    json get(const std::string& path, int status = 200) {
        auto res = client->Get(path);
        if (!res) {
            ADD_FAILURE() << path << ": no answer";
            return {};
        }
        EXPECT_EQ(res->status, status) << path << ": " << res->body;
        return json::parse(res->body, nullptr, false);
    }

    /// The library's state once it is ready with `files` files (bounded wait).
    json ready(std::size_t files) {
        // Declared outside the loop so that after a time-out the checks below still show the last
        // state seen.
        json s;
        for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
            s = get("/api/library");
            if (s["state"] == "ready" && s["files"] == files) break;
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(s["state"], "ready") << s.dump();
        EXPECT_EQ(s["files"], files) << s.dump();
        return s;
    }

    // Each row must hold the named member as a string; a value of another type throws.
    static std::vector<std::string> field(const json& rows, const char* name) {
        std::vector<std::string> out;
        for (auto& row : rows) out.push_back(row[name].get<std::string>());
        return out;
    }

    e2e::rig r;
    std::unique_ptr<e2e::host_process> host;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(library_api, the_views_and_the_search_answer_what_the_files_hold) {
    auto state = ready(6);
    EXPECT_EQ(state["artists"], 3);  // Ann, Bob, and the untagged files
    // First, Second and Live, and one more for the files without tags.
    EXPECT_EQ(state["albums"], 4);

    auto artists = get("/api/library/artists");
    // The files without an artist come under the empty name, which sorts first.
    EXPECT_EQ(field(artists["artists"], "name"), (std::vector<std::string>{"", "Ann", "Bob"}));
    auto albums = get("/api/library/albums?artist=Ann");
    EXPECT_EQ(field(albums["albums"], "name"), (std::vector<std::string>{"First", "Second"}));
    auto tracks = get("/api/library/tracks?artist=Ann&album=First");
    // These are in the order of their track numbers; by title, Café Noir would come first.
    EXPECT_EQ(field(tracks["tracks"], "title"), (std::vector<std::string>{"Opening", "Café Noir"}));
    auto genres = get("/api/library/genres");
    EXPECT_EQ(field(genres["genres"], "name"), (std::vector<std::string>{"Jazz", "Rock"}));
    // The genre is written Rock in the file, so this also shows that the filter ignores case.
    auto rock = get("/api/library/tracks?genre=rock");
    EXPECT_EQ(field(rock["tracks"], "title"), std::vector<std::string>{"Noir Encore"});

    // Every word of a query has to match, in any order and in any of the fields, so "ann late"
    // takes one word from the artist and one from the title. Case and accents are ignored, and the
    // start of a word is enough: "enc" finds Encore. The lone quote before OR must be taken as
    // text and not as query syntax, which would give an error.
    struct {
        std::string q;
        std::vector<std::string> titles;
    } searches[] = {
        {"noir", {"Café Noir", "Noir Encore"}},
        {"NOIR cafe", {"Café Noir"}},
        {"ann late", {"Late"}},
        {"late ann", {"Late"}},
        {"enc", {"Noir Encore"}},
        {"caf", {"Café Noir", ""}},  // the file whose name is not UTF-8, found by it
        {"\"OR", {}},
    };
    for (auto& s : searches) {
        auto found = get("/api/library/search?q=" + encoded(s.q));
        auto titles = field(found["tracks"], "title");
        // Both sides are sorted, so these rows say nothing about the order of the results.
        std::sort(titles.begin(), titles.end());
        auto want = s.titles;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(titles, want) << s.q;
    }
    // Two tracks match and the offset skips one, so the page holds one, while the total still
    // counts both.
    auto page = get("/api/library/search?q=noir&offset=1&count=1");
    EXPECT_EQ(page["total"], 2);
    EXPECT_EQ(page["tracks"].size(), 1u);

    // What the library lists, the playlist takes.
    auto path = tracks["tracks"][1]["path"].get<std::string>();
    auto added = client->Post("/api/playlists/0/items", json{{"paths", {path}}}.dump(), "application/json");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 200) << added->body;

    // A search without text, a count of 1001, tracks without a filter and a negative offset are
    // each refused, not quietly corrected.
    for (const char* bad : {"/api/library/search", "/api/library/search?q=a&count=1001", "/api/library/tracks",
                            "/api/library/artists?offset=-1"})
        get(bad, 400);
}

TEST_F(library_api, changes_on_disk_show_and_a_restart_reads_nothing_again) {
    ready(6);
    auto titles_for = [&](const std::string& q) {
        auto t = field(get("/api/library/search?q=" + encoded(q))["tracks"], "title");
        std::sort(t.begin(), t.end());
        return t;
    };
    // Asks until the answer is as wanted or two seconds are over, then once more, so that a
    // failure prints what was really found.
    auto within_2s = [&](const std::string& q, std::vector<std::string> want) {
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (titles_for(q) != want && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(titles_for(q), want) << q;
    };
    song("Cy/New/1.wav", "Cy", "New", "Fresh", "Pop", "1");
    within_2s("fresh", {"Fresh"});
    // The same path with a new title: the entry must be replaced, since a second one beside it
    // would make the search for "cy" find two.
    song("Cy/New/1.wav", "Cy", "New", "Retitled", "Pop", "1");
    within_2s("cy", {"Retitled"});
    // Renaming the folder leaves the file itself untouched, so the change has to be noticed from
    // the folder.
    fs::rename(r.music / "Cy" / "New", r.music / "Cy" / "Renamed");
    const auto renamed = (r.music / "Cy" / "Renamed" / "1.wav").string();
    auto path_of_cy = [&] {
        auto t = get("/api/library/tracks?artist=Cy")["tracks"];
        // With none or several tracks this gives their number as text, which never equals a path,
        // so a file listed under both its old and new place fails and says so.
        return t.size() == 1 ? t[0]["path"].get<std::string>() : std::to_string(t.size()) + " tracks";
    };
    for (auto until = std::chrono::steady_clock::now() + 2s;
         path_of_cy() != renamed && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(path_of_cy(), renamed);
    fs::remove_all(r.music / "Cy");
    within_2s("cy", {});

    stop();
    start();
    // Cy's files are gone, so the library is back to the six it began with.
    auto state = ready(6);
    EXPECT_EQ(state["tag_reads"], 0) << "an unchanged library read tags at start";
}

TEST_F(library_api, a_host_killed_during_its_first_scan_keeps_its_settings_and_a_usable_index) {
    ready(6);
    auto added =
        client->Post("/api/playlists/0/items", json{{"paths", {(r.music / "Ann" / "First" / "1.wav").string()}}}.dump(),
                     "application/json");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    // The host has to be down before its database is removed, or it could still be using the file.
    // Without it the next start has to scan everything from the beginning.
    stop();
    fs::remove(r.profile / "library.db");
    // Enough files that the scan is still reading when the host is killed.
    for (int i = 0; i < 3000; ++i) test_support::write_wav(r.music / "Many" / (std::to_string(i) + ".wav"), 0.01);
    // The title format is given on the command line for this run only, so finding it later proves
    // that it was saved.
    start({"--set", "title_format=%filename%"});
    ASSERT_TRUE(host->wait_for(
        [](const std::vector<std::string>& lines) {
            for (auto& l : lines)
                if (l.find("Library: reading the tags of") != std::string::npos) return true;
            return false;
        },
        limit))
        << dump();
    // SIGKILL cannot be caught, so the host gets no chance to save on its way out; what the next
    // start finds was written before this moment.
    host->signal(SIGKILL);
    // The exit code is not checked, as a killed process does not end with 0.
    host->wait_exit(limit);
    host.reset();

    start();
    // The six files from SetUp and the 3000 added here: the broken-off scan must be completed,
    // with no file missed.
    ready(3006);
    // The phone's title format is what the pages format with while they have none of their own.
    EXPECT_EQ(get("/api/player")["script"], "%filename%");
    auto items = get("/api/playlists/0/items");
    // Checked as fatal because the next line reads the first item, which an empty list does not
    // have.
    ASSERT_EQ(items["count"], 1) << items.dump();
    EXPECT_EQ(items["items"][0]["path"], (r.music / "Ann" / "First" / "1.wav").string());
}

}  // namespace
