// pelorine --show-settings, run as a user runs it: beside a running host on the same profile, on a
// profile never used, on a database that cannot be read; and the lines it prints.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::child_process;
using test_support::run_to_end;
using test_support::temp_dir;
namespace fs = std::filesystem;

// This path and the next come from macros that the build has to define.
const std::string pelorine = PELORINE_BINARY;
const std::string component = TEST_COMPONENT;

// The component is named here as well, because the test_ lines expected below are its settings.
std::vector<std::string> show(const fs::path& profile) {
    return {"--show-settings", "--profile", profile.string(), "--component", component};
}

TEST(show_settings, reads_a_running_hosts_profile_without_disturbing_it) {
    temp_dir dir;
    const auto profile = dir.path() / "profile";
    child_process host(pelorine, {"--profile", profile.string(), "--audio", "null", "--http", "off", "--component",
                                  component, "--set", "test_number=-42", "--set", "test_text=tab\there"});
    // Waiting for this line makes sure the host is up and the component has run before the second
    // process reads the profile.
    ASSERT_TRUE(host.wait_for_line("test_component: window reply")) << host.err_text();

    // The value given with --set holds a real tab, which is printed as \x09 so that the setting
    // stays on one line. The run count is 1 from the host's start, and the second showing below
    // still expects 1, so showing the settings does not count as a run.
    const std::vector<std::string> expected{
        "# profile " + profile.string(),
        "test_number = -42 (default: 7)",
        "test_text = \"tab\\x09here\" (default: \"default text\")",
        "test_runs = 1 (default: 0)",
    };
    auto r = run_to_end(pelorine, show(profile));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    // The host goes on and shuts down as ever; afterwards the closed database reads the same.
    ASSERT_TRUE(host.running());
    // SIGTERM has to lead to an orderly end with status 0, not to death by the signal.
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait_exit(), 0) << host.err_text();
    r = run_to_end(pelorine, show(profile));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

TEST(show_settings, stored_data_of_the_wrong_size_is_shown_as_not_used) {
    temp_dir dir;
    const auto profile = dir.path() / "profile";
    {
        // The host has to be gone before the test changes its database directly, hence the block
        // and the awaited exit.
        child_process host(pelorine, {"--profile", profile.string(), "--audio", "null", "--http", "off", "--component",
                                      component, "--set", "test_number=5"});
        ASSERT_TRUE(host.wait_for_line("test_component: window reply")) << host.err_text();
        host.signal(SIGTERM);
        ASSERT_EQ(host.wait_exit(), 0);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((profile / "pelorine.db").c_str(), &db), SQLITE_OK);
    // Two bytes replace the stored 5, while an integer setting is stored as four.
    EXPECT_EQ(sqlite3_exec(db, "UPDATE config SET data = x'0102' WHERE guid = '{AA321390-C876-4F96-AE83-DF7344073AEB}'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // An UPDATE that matches no row also returns SQLITE_OK, so the count of changed rows is what
    // proves that the GUID was found.
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);

    auto r = run_to_end(pelorine, show(profile));
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_EQ(r.out[1], "test_number = 7 (default: 7; the stored value has the wrong size (2 bytes) and is not used)");
}

TEST(show_settings, a_profile_never_used_shows_the_defaults_and_stays_unmade) {
    temp_dir dir;
    const auto profile = dir.path() / "never";
    auto r = run_to_end(pelorine, show(profile));
    EXPECT_EQ(r.status, 0) << r.err;
    // The heading and the component's three settings.
    ASSERT_EQ(r.out.size(), 4u);
    EXPECT_NE(r.out[0].find("nothing stored yet"), std::string::npos) << r.out[0];
    EXPECT_EQ(r.out[1], "test_number = 7 (default: 7)");
    // Showing settings only reads, so it must not create the folder either.
    EXPECT_FALSE(fs::exists(profile));
}

TEST(show_settings, a_database_that_cannot_be_read_exits_with_1_and_is_left_as_it_is) {
    temp_dir dir;
    const auto profile = dir.path() / "profile";
    fs::create_directories(profile);
    const std::string junk = "this is no database, and must stay as it is";
    // The temporary stream is closed at the end of the statement, so the junk is on disk before
    // the program starts.
    std::ofstream(profile / "pelorine.db") << junk;
    auto r = run_to_end(pelorine, show(profile));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read the settings"), std::string::npos) << r.err;
    std::ifstream in(profile / "pelorine.db");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, junk);
    // One entry means that no log, journal or moved copy was left beside the file. This differs
    // from opening the profile as the host does, which moves a corrupt file aside.
    EXPECT_EQ(std::distance(fs::directory_iterator(profile), fs::directory_iterator()), 1);
}

TEST(audio_option, an_unknown_driver_exits_with_2_and_lists_mpvs_drivers) {
    // Each name in a comma-separated list is checked, so a known driver in front does not excuse
    // an unknown one. An empty entry at the start is refused, while a trailing comma is accepted.
    struct {
        std::string value;
        int status;
        std::string mentions;
    } cases[] = {
        {"no-such-driver", 2, "unknown driver 'no-such-driver'"},
        {"null,no-such-driver", 2, "unknown driver 'no-such-driver'"},
        {",null", 2, "empty"},
        {"null", 0, ""},
        {"null,", 0, ""},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        // --show-settings ends the run once the command line has been checked.
        auto r = run_to_end(pelorine, {"--audio", c.value, "--show-settings", "--profile", dir / "p"});
        EXPECT_EQ(r.status, c.status) << c.value << ": " << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        if (c.status == 2) {
            // The separators are part of the searched text, so the names must appear as entries of
            // a list: "auto" with another after it and "null" with another before it.
            EXPECT_NE(r.err.find("auto, "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(", null"), std::string::npos) << r.err;
        }
    }
}

}  // namespace
