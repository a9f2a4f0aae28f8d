// The kept credentials of the web interface: a real file in a private profile folder, opened
// again as the next run of the host opens it.

#include "player/web/access_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using namespace pelorine::player::web;
using outcome = access_store::outcome;
using who = access_store::who;

// Each test opens the store on a path in a temporary folder, and opening the same path again plays
// the next run, so the later checks see only what reached the disk. Opening yields a store, how
// its token came about, and an error text. From the store a pairing code is made, redeemed for a
// device token, checked and removed. Times are passed in as plain numbers, so expiry is tested
// without waiting.
std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The mask drops the file type bits, so the result compares directly with 0600. A failed stat
// fails the test but does not stop it.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(access_store, the_token_is_made_once_kept_for_the_user_only_and_made_anew_on_request) {
    test_support::temp_dir profile;
    const auto file = profile.path() / access_store::file_name;

    // The second argument asks for a new main token; with false, a kept one is loaded and one is
    // made only when none can be loaded.
    auto first = access_store::open(file, false);
    ASSERT_TRUE(first.error.empty()) << first.error;
    EXPECT_EQ(first.what, outcome::made);
    const auto token = first.store->token();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(mode_of(file), 0600u) << "the file holds the main token as it is";
    EXPECT_TRUE(first.store->kept());

    // The next run finds the same token, whoever loosened the file's mode in between.
    ::chmod(file.c_str(), 0644);
    auto second = access_store::open(file, false);
    EXPECT_EQ(second.what, outcome::loaded);
    EXPECT_EQ(second.store->token(), token);
    EXPECT_EQ(mode_of(file), 0600u);

    // A paired device outlives a new main token; the old main token does not.
    auto code = second.store->new_pairing_code(1000);
    // Redeemed one second after it was made, well within the code's time. Pairing has to write the
    // device to the file at once, because the next open knows it only from there.
    auto device = second.store->pair(code, "Chrome on Android", 1001);
    ASSERT_TRUE(device);
    auto third = access_store::open(file, true);
    EXPECT_EQ(third.what, outcome::renewed);
    EXPECT_NE(third.store->token(), token);
    EXPECT_EQ(third.store->check(token, 2000), who::nobody);
    EXPECT_EQ(third.store->check(third.store->token(), 2000), who::main);
    EXPECT_EQ(third.store->check(*device, 2000), who::device);
    // Opened without asking for renewal, so an equal token proves that the renewed one was saved.
    EXPECT_EQ(access_store::open(file, false).store->token(), third.store->token());
}

TEST(access_store, a_damaged_file_is_kept_aside_and_replaced) {
    struct row {
        const char* name;
        const char* text;
    };
    // Well-formed JSON counts as damaged too when it has no token or one with a character that is
    // not allowed.
    for (auto r : {row{"not JSON", "{\"token\": \"abc"}, row{"no token", "{\"devices\": []}"},
                   row{"a token with a space", "{\"token\": \"a b\"}"}, row{"empty", ""}}) {
        SCOPED_TRACE(r.name);
        test_support::temp_dir profile;
        const auto file = profile.path() / access_store::file_name;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the store opens the file.
        std::ofstream(file) << r.text;
        auto opened = access_store::open(file, false);
        EXPECT_EQ(opened.what, outcome::made);
        // The outcome is the same as on a first run, so only the error text tells the user of the
        // damage. An error does not mean that there is no store: the one returned here works.
        EXPECT_NE(opened.error.find("damaged"), std::string::npos) << opened.error;
        EXPECT_EQ(opened.store->token().size(), 32u);
        EXPECT_EQ(file_text(profile.path() / "web-access.json.damaged"), r.text);
        // The new file is good: the next run loads it without a word.
        auto again = access_store::open(file, false);
        EXPECT_TRUE(again.error.empty()) << again.error;
        EXPECT_EQ(again.store->token(), opened.store->token());
    }
}

TEST(access_store, a_profile_that_cannot_be_written_gives_access_for_this_run_only) {
    test_support::temp_dir profile;
    // A missing folder stops the write for every user, while permission bits would not stop root.
    const auto folder = profile.path() / "missing";  // never made: nothing can be written there
    auto opened = access_store::open(folder / access_store::file_name, false);
    EXPECT_NE(opened.error.find("cannot write"), std::string::npos) << opened.error;
    EXPECT_FALSE(opened.store->kept());
    EXPECT_EQ(opened.store->check(opened.store->token(), 1), who::main);
    // Without a file, devices live in memory, and pairing and checking work as usual for as long
    // as this store exists.
    auto device = opened.store->pair(opened.store->new_pairing_code(1), "Firefox on Linux", 2);
    ASSERT_TRUE(device);
    EXPECT_EQ(opened.store->check(*device, 3), who::device);
}

TEST(access_store, pairing_codes_work_once_within_their_time_and_devices_are_kept_as_hashes) {
    test_support::temp_dir profile;
    const auto file = profile.path() / access_store::file_name;
    auto store = std::move(access_store::open(file, false).store);
    const std::int64_t t0 = 1'700'000'000;

    struct row {
        const char* name;
        std::int64_t redeemed_after_s;
        int uses;
        bool paired;
    };
    // The lifetime's end is exclusive: a code redeemed one second before it pairs, and one
    // redeemed exactly at it does not.
    for (auto r : {row{"at once", 0, 1, true}, row{"just in time", access_store::pairing_lifetime_s - 1, 1, true},
                   row{"too late", access_store::pairing_lifetime_s, 1, false}, row{"a second use", 0, 2, false}}) {
        SCOPED_TRACE(r.name);
        auto code = store->new_pairing_code(t0);
        std::optional<std::string> token;
        // Each use overwrites the token, so the last row judges the second attempt; its first one
        // did pair a device.
        for (int i = 0; i < r.uses; ++i) token = store->pair(code, "Safari on iPhone", t0 + r.redeemed_after_s);
        EXPECT_EQ(token.has_value(), r.paired);
    }
    EXPECT_FALSE(store->pair("", "x", t0));
    EXPECT_FALSE(store->pair("0123456789abcdef0123456789abcdef", "x", t0));

    auto code = store->new_pairing_code(t0);
    auto token = store->pair(code, "Chrome on Android", t0 + 5);
    ASSERT_TRUE(token);
    EXPECT_EQ(store->check(*token, t0 + 100), who::device);
    // The whole token must match; one extra character makes it unknown.
    EXPECT_EQ(store->check(*token + "0", t0 + 100), who::nobody);
    EXPECT_EQ(store->check("", t0 + 100), who::nobody);

    // The file holds each device's hash, never its token; the next run accepts it with its last use.
    const auto text = file_text(file);
    EXPECT_EQ(text.find(*token), std::string::npos) << text;
    EXPECT_NE(text.find(sha256_hex(*token)), std::string::npos) << text;
    auto next = std::move(access_store::open(file, false).store);
    // A successful check also records the time of use, which is why the last use expected below is
    // t0 + 200 and not the earlier t0 + 100.
    EXPECT_EQ(next->check(*token, t0 + 200), who::device);
    const auto id = next->device_of(*token);
    ASSERT_FALSE(id.empty());
    access_store::device shown;
    // The rows above left paired devices in the same file, so the entry is found by its id and not
    // by its place in the list.
    for (const auto& d : next->devices())
        if (d.id == id) shown = d;
    EXPECT_EQ(shown.name, "Chrome on Android");
    EXPECT_EQ(shown.paired, t0 + 5);
    EXPECT_EQ(shown.last_used, t0 + 200);
    // The hash has 64 hex digits and substr(16) is the last 48 of them. The id may share the first
    // 16, but must not contain the rest.
    EXPECT_EQ(id.find(sha256_hex(*token).substr(16)), std::string::npos) << "the id is not the whole hash";

    // Removed: refused at once, and in the next run.
    EXPECT_TRUE(next->remove(id));
    // A second removal finds nothing and says so.
    EXPECT_FALSE(next->remove(id));
    EXPECT_EQ(next->check(*token, t0 + 300), who::nobody);
    EXPECT_EQ(access_store::open(file, false).store->check(*token, t0 + 400), who::nobody);
}

TEST(access_store, sha256_and_browser_names) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    struct row {
        const char* agent;
        const char* name;
    };
    // Browser strings name several products at once: Edge's also holds Chrome and Safari, Chrome's
    // holds Safari, Android's holds Linux and the iPhone's holds Mac OS X. The more specific name
    // has to win, and an agent that matches none gets the general name.
    for (auto r : {
             row{"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
                 "Chrome/126.0.0.0 Mobile Safari/537.36",
                 "Chrome on Android"},
             row{"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                 "Version/17.5 Mobile/15E148 Safari/604.1",
                 "Safari on iPhone"},
             row{"Mozilla/5.0 (X11; Linux x86_64; rv:127.0) Gecko/20100101 Firefox/127.0", "Firefox on Linux"},
             row{"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 "
                 "Safari/537.36 Edg/126.0.0.0",
                 "Edge on Windows"},
             row{"curl/8.0", "a browser"},
             row{"", "a browser"},
         }) {
        SCOPED_TRACE(r.agent);
        EXPECT_EQ(browser_name(r.agent), r.name);
    }
}

}  // namespace
