// Access that outlives a run, against a real `pelorine`: the kept token across restarts, a new one
// on request, and phones paired through the one-time address of the "Connect a phone" panel.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/web/web_host.h"

namespace {

using web_test::event_stream;
using web_test::json;
using web_test::web_host;

int status_with(const web_host& host, const std::string& token) {
    return host.call_bare("GET", "/api/player", {}, {{"Authorization", "Bearer " + token}}).status;
}

TEST(web_kept_access, the_token_survives_restarts_until_a_new_one_is_asked_for) {
    web_host host;
    const auto first = host.token();
    struct stat st {};
    ASSERT_EQ(::stat((host.profile() / "web-access.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the kept token is the user's alone";

    // A browser that kept the cookie goes on after a restart, as systemd's Restart= does it.
    host.restart();
    EXPECT_EQ(host.token(), first);
    EXPECT_EQ(host.call_bare("GET", "/api/player", {}, {{"Cookie", "pelorine_token=" + first}}).status, 200);

    // --token stands in for one run and leaves the kept one as it was.
    host.restart({"--token", "for-this-run"});
    EXPECT_EQ(host.token(), "for-this-run");
    EXPECT_EQ(status_with(host, first), 401);
    host.restart();
    EXPECT_EQ(host.token(), first);

    // --new-token: said on the console, the old token refused, the new one kept for the next run.
    host.restart({"--new-token"});
    EXPECT_NE(host.token(), first);
    EXPECT_TRUE(host.process().wait_for_line("Web interface: a new access token is made"));
    EXPECT_EQ(status_with(host, first), 401);
    EXPECT_EQ(status_with(host, host.token()), 200);
    const auto renewed = host.token();
    host.restart();
    EXPECT_EQ(host.token(), renewed);
}

TEST(web_kept_access, a_refused_page_says_what_to_do) {
    web_host host;
    struct row {
        const char* path;
        const char* says;
    };
    for (auto r : {row{"/", "pelorine --new-token"}, row{"/", "Connect a phone"},
                   row{"/api/player", "open the address that pelorine printed"}}) {
        SCOPED_TRACE(r.path);
        httplib::Client client("127.0.0.1", host.port());
        auto res = client.Get(r.path, {{"Cookie", "pelorine_token=an-old-one"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401);
        EXPECT_NE(res->body.find(r.says), std::string::npos) << res->body;
    }
}

TEST(web_kept_access, command_lines_that_contradict_themselves_are_refused) {
    test_support::temp_dir profile;
    for (const auto& more : std::vector<std::vector<std::string>>{
             {"--new-token", "--token", "abc"}, {"--new-token", "--show-settings"}, {"--new-token=1"}}) {
        std::vector<std::string> args{"--profile", profile.path().string(), "--http", "off"};
        args.insert(args.end(), more.begin(), more.end());
        test_support::child_process p(PELORINE_BINARY, args);
        EXPECT_EQ(p.wait_exit(), 2) << more.front();
    }
}

/// A host that phones on the network can reach, and a phone's browser.
class web_pairing : public ::testing::Test {
protected:
    web_host host{{"--http", "0.0.0.0:0"}};
    const httplib::Headers phone_agent{
        {"User-Agent",
         "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/126.0.0.0 Mobile Safari/537.36"}};

    /// The pairing address's path and query, from a fresh opening of the panel.
    std::string pairing_path() {
        auto c = host.call("GET", "/api/connect");
        EXPECT_EQ(c.status, 200);
        auto url = c.body.at("url").get<std::string>();
        auto at = url.find("/pair?code=");
        EXPECT_NE(at, std::string::npos) << url;
        return url.substr(at);
    }
    /// Opens the pairing address as the phone does; the device's token from its cookie. `to`: where
    /// the answer must send the phone.
    std::string pair(const std::string& path, const std::string& to = "/") {
        auto res = host.call_bare("GET", path, {}, phone_agent);
        EXPECT_EQ(res.status, 303);
        EXPECT_EQ(res.headers.find("Location")->second, to);
        auto cookie = res.headers.find("Set-Cookie");
        if (cookie == res.headers.end()) return {};
        const auto& c = cookie->second;
        EXPECT_NE(c.find("; HttpOnly"), std::string::npos) << c;
        EXPECT_NE(c.find("; Max-Age="), std::string::npos) << c;
        auto start = c.find('=') + 1;
        return c.substr(start, c.find(';') - start);
    }
};

TEST_F(web_pairing, a_paired_phone_has_its_own_token_until_it_is_removed) {
    const auto path = pairing_path();
    const auto phone = pair(path);
    ASSERT_FALSE(phone.empty());
    EXPECT_NE(phone, host.token());
    EXPECT_EQ(host.call_bare("GET", "/api/player", {}, {{"Cookie", "pelorine_token=" + phone}}).status, 200);

    // The code pairs one device, once; a made-up one pairs none.
    for (const auto& used : {path, std::string("/pair?code=0123456789abcdef0123456789abcdef"), std::string("/pair")}) {
        SCOPED_TRACE(used);
        auto again = host.call_bare("GET", used, {}, phone_agent);
        EXPECT_EQ(again.status, 401);
        EXPECT_EQ(again.headers.find("Set-Cookie"), again.headers.end());
    }

    // Listed by its browser's name, with its use; the phone sees which entry is its own.
    auto listed = host.call_bare("GET", "/api/devices", {}, {{"Authorization", "Bearer " + phone}});
    ASSERT_EQ(listed.status, 200);
    ASSERT_EQ(listed.body["devices"].size(), 1u) << listed.body.dump();
    const auto& d = listed.body["devices"][0];
    EXPECT_EQ(d["name"], "Chrome on Android");
    EXPECT_EQ(d["this"], true);
    EXPECT_GT(d["last_used"].get<std::int64_t>(), 0);
    EXPECT_EQ(host.call("GET", "/api/devices").body["devices"][0]["this"], false);
    const auto id = d["id"].get<std::string>();

    // A restart keeps the phone paired.
    host.restart({"--http", "0.0.0.0:0"});
    EXPECT_EQ(status_with(host, phone), 200);

    // Removed while its event stream is open: refused at once, and the stream ends.
    event_stream events(host.port(), phone);
    ASSERT_TRUE(events.wait_for("event: hello"));
    EXPECT_EQ(host.call("DELETE", "/api/devices/" + id).status, 200);
    EXPECT_EQ(status_with(host, phone), 401);
    EXPECT_TRUE(events.wait_end());
    EXPECT_EQ(host.call("DELETE", "/api/devices/" + id).status, 404);
    EXPECT_EQ(host.call("GET", "/api/devices").body["devices"].size(), 0u);
    host.restart({"--http", "0.0.0.0:0"});
    EXPECT_EQ(status_with(host, phone), 401);
}

TEST_F(web_pairing, a_pairing_address_sends_the_phone_to_the_player_or_the_remote_page_and_nowhere_else) {
    const struct {
        const char* to;
        const char* location;
    } cases[] = {
        {"", "/"},
        {"&to=remote", "/remote/"},
        {"&to=https://example.com/", "/"},
        {"&to=//example.com", "/"},
        {"&to=/api/devices", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        EXPECT_FALSE(pair(pairing_path() + c.to, c.location).empty());
    }
}

}  // namespace
