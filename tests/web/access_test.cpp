// The web interface's access rules as plain functions: tokens, cookies, the Host check.

#include "player/web/access.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace pelorine::player::web;

// Draws twenty tokens and checks the form of each: 32 characters, all lowercase hex digits.
TEST(web_access_rules, tokens_are_random_hex_and_compared_whole) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto t = random_token();
        EXPECT_EQ(t.size(), 32u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(t);
    }
    // A repeated token would collapse into one entry of the set, so a size of 20 means that all
    // twenty differed.
    EXPECT_EQ(seen.size(), 20u);

    struct row {
        const char* given;
        const char* expected;
        bool same;
    };
    // A prefix of the expected token and a longer text that begins with it both fail, so the
    // lengths must agree too. Two empty strings are equal as text but still do not match: an unset
    // token must not be met by a request that brings none.
    for (auto r : {row{"abc", "abc", true}, row{"abd", "abc", false}, row{"ab", "abc", false},
                   row{"abcd", "abc", false}, row{"", "abc", false}, row{"", "", false}}) {
        SCOPED_TRACE(std::string(r.given) + " vs " + r.expected);
        EXPECT_EQ(same_token(r.given, r.expected), r.same);
    }
}

TEST(web_access_rules, the_token_comes_from_the_header_the_query_or_the_cookie) {
    struct row {
        const char* authorization;
        const char* query;
        const char* cookie;
        const char* token;
    };
    // The second row fills all three sources, and the header wins; the third shows the query going
    // before the cookie. The scheme name is matched in any case and spaces around the token are
    // dropped, but another scheme such as Basic gives no token. The cookie is found by its full
    // name among others, so other_token does not count.
    for (auto r : {row{"Bearer abc", "", "", "abc"}, row{"bearer  abc ", "q", "pelorine_token=c", "abc"},
                   row{"", "q", "pelorine_token=c", "q"}, row{"", "", "x=1; pelorine_token=c; y=2", "c"},
                   row{"Basic abc", "", "", ""}, row{"", "", "other_token=c", ""}, row{"", "", "", ""}}) {
        SCOPED_TRACE(std::string(r.authorization) + "|" + r.query + "|" + r.cookie);
        EXPECT_EQ(token_of(r.authorization, r.query, r.cookie), r.token);
    }
}

TEST(web_access_rules, only_our_own_names_with_our_port_pass_the_host_check) {
    struct row {
        const char* host;
        const char* bound;
        bool allowed;
    };
    for (auto r : {row{"127.0.0.1:8780", "127.0.0.1", true}, row{"localhost:8780", "127.0.0.1", true},
                   row{"LOCALHOST:8780", "127.0.0.1", true}, row{"[::1]:8780", "127.0.0.1", true},
                   row{"192.168.1.5:8780", "192.168.1.5", true}, row{"192.168.1.5:8780", "127.0.0.1", false},
                   row{"evil.example:8780", "127.0.0.1", false}, row{"127.0.0.1", "127.0.0.1", false},
                   row{"127.0.0.1:8781", "127.0.0.1", false}, row{"", "127.0.0.1", false},
                   row{"127.0.0.1.evil.example:8780", "127.0.0.1", false},
                   // Bound to every address: any address literal, never another name.
                   row{"192.168.1.5:8780", "0.0.0.0", true}, row{"[fe80::1]:8780", "[::]", true},
                   row{"evil.example:8780", "0.0.0.0", false}, row{"192.168.1.5:80", "0.0.0.0", false}}) {
        SCOPED_TRACE(r.host);
        EXPECT_EQ(host_allowed(r.host, r.bound, 8780), r.allowed);
    }
}

TEST(web_access_rules, loopback_addresses_are_told_apart) {
    for (auto h : {"127.0.0.1", "127.1.2.3", "localhost", "[::1]"}) EXPECT_TRUE(is_loopback(h)) << h;
    for (auto h : {"0.0.0.0", "192.168.1.5", "[::]", "example.com", "[fe80::1]"}) EXPECT_FALSE(is_loopback(h)) << h;
}

TEST(web_access_rules, only_the_servers_own_pages_may_steer_it) {
    struct row {
        const char* origin;
        const char* fetch_site;
        const char* bound;
        bool allowed;
    };
    for (auto r :
         {// The host's own pages, by either of its names; clients that are not browsers.
          row{"http://127.0.0.1:8780", "same-origin", "127.0.0.1", true},
          row{"http://localhost:8780", "", "127.0.0.1", true}, row{"", "", "127.0.0.1", true},
          row{"", "same-origin", "127.0.0.1", true}, row{"", "none", "127.0.0.1", true},
          row{"https://192.168.1.5:8780", "", "0.0.0.0", true},
          // Another port of the same machine is another site, whatever SameSite says.
          row{"http://127.0.0.1:8781", "same-site", "127.0.0.1", false},
          row{"http://127.0.0.1:8781", "", "127.0.0.1", false}, row{"", "same-site", "127.0.0.1", false},
          row{"", "cross-site", "127.0.0.1", false}, row{"http://127.0.0.1:8780", "cross-site", "127.0.0.1", false},
          row{"http://evil.example:8780", "", "127.0.0.1", false}, row{"null", "", "127.0.0.1", false},
          row{"file://", "", "127.0.0.1", false}, row{"ftp://127.0.0.1:8780", "", "127.0.0.1", false},
          row{"http://127.0.0.1:8780/page", "", "127.0.0.1", false},
          row{"http://user@127.0.0.1:8780", "", "127.0.0.1", false}}) {
        SCOPED_TRACE(std::string(r.origin) + " / " + r.fetch_site);
        // Both headers have to agree: the server's own origin is still refused when the fetch
        // metadata says cross-site. An empty value means that the client did not send that header.
        EXPECT_EQ(same_origin(r.origin, r.fetch_site, r.bound, 8780), r.allowed);
    }
    for (auto t : {"application/json", "application/json; charset=utf-8", "Application/JSON"})
        EXPECT_TRUE(is_json_type(t)) << t;
    // The first rows include the three types that an HTML form can post. application/jsonp begins
    // with the right text, so a mere prefix comparison would let it in.
    for (auto t : {"", "text/plain", "application/x-www-form-urlencoded", "multipart/form-data; boundary=x",
                   "application/jsonp", "text/json"})
        EXPECT_FALSE(is_json_type(t)) << t;
}

}  // namespace
