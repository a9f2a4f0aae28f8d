// The real `pelorine` program, run as a user runs it: a fresh profile folder, the test component,
// standard output read through a pipe, signals from outside.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::child_process;
using test_support::find_line;
using test_support::run_to_end;
using test_support::temp_dir;
namespace fs = std::filesystem;

const std::string pelorine = PELORINE_BINARY;
const std::string component = TEST_COMPONENT;

// Builds the arguments shared by most runs: a profile of the test's own, no real audio output, no
// HTTP and the test component. Extra arguments go at the end, so they may repeat an option such as
// --component.
std::vector<std::string> host_args(const temp_dir& profile, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--profile", profile.path().string(), "--audio", "null", "--http",
                                  "off",       "--component",           component};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

/// Starts the host and waits until the component's start-up is done (its window answered).
std::unique_ptr<child_process> start_host(const temp_dir& profile, std::vector<std::string> more = {},
                                          const std::string& program = pelorine) {
    auto p = std::make_unique<child_process>(program, host_args(profile, std::move(more)));
    // EXPECT is used because ASSERT needs a function that returns void. A failed wait is recorded,
    // and the caller still gets the process.
    EXPECT_TRUE(p->wait_for_line("test_component: window reply")) << "stderr: " << p->err_text();
    return p;
}

TEST(program, help_lists_every_option_and_version_names_the_release) {
    auto help = run_to_end(pelorine, {"--help"});
    EXPECT_EQ(help.status, 0);
    std::string text;
    // Joins the lines into one text, so each option can be searched for wherever it stands in the
    // help.
    for (auto& l : help.out) text += l + "\n";
    for (auto option : {"--profile DIR", "--audio DRIVER", "--component PATH", "--set NAME=VALUE", "--http ADDR:PORT",
                        "--token TOKEN", "--help", "--version"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
    EXPECT_TRUE(help.err.empty());

    auto version = run_to_end(pelorine, {"--version"});
    EXPECT_EQ(version.status, 0);
    // Compares the whole output, so nothing may be printed besides this one line.
    EXPECT_EQ(version.out, (std::vector<std::string>{"pelorine 1.1"}));
}

TEST(program, unusable_command_lines_exit_with_2_and_say_why_on_standard_error) {
    temp_dir profile;
    // In turn: an unknown option, an option without its value, an address that does not parse, a
    // token with a space in it, a --set without "=", and a stray argument.
    const std::vector<std::string> cases[] = {
        {"--bogus"}, {"--profile"}, {"--http", "nowhere"}, {"--token", "a b"}, {"--set", "x"}, {"extra"},
    };
    for (const auto& args : cases) {
        auto r = run_to_end(pelorine, args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("pelorine: "), std::string::npos) << r.err;
        // The message after << is evaluated only when the check fails, so front() is never called
        // on an empty list.
        EXPECT_TRUE(r.out.empty()) << testing::PrintToString(args) << ": " << r.out.front();
    }
}

TEST(program, console_lines_are_time_stamped_and_go_out_as_they_happen) {
    temp_dir profile;
    auto host = start_host(profile);
    host->signal(SIGTERM);
    // Waiting for the exit first means the checks below see the complete output, shut-down lines
    // included.
    ASSERT_EQ(host->wait_exit(), 0);
    // Hours, minutes, seconds and three digits of milliseconds, then a space and the text, as in
    // "12:34:56.789 text".
    const std::regex stamp("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} .*");
    ASSERT_FALSE(host->out_lines().empty());
    for (const auto& l : host->out_lines()) EXPECT_TRUE(std::regex_match(l, stamp)) << l;
    EXPECT_NE(host->out_lines()[0].find("pelorine 1.1"), std::string::npos);
}

/// Start-up and shut-down calls in registration order, whichever signal ends the run.
class shutdown_signal : public ::testing::TestWithParam<int> {};

TEST_P(shutdown_signal, start_up_and_shut_down_calls_run_in_registration_order_and_the_exit_is_clean) {
    temp_dir profile;
    auto host = start_host(profile);
    host->signal(GetParam());
    ASSERT_EQ(host->wait_exit(), 0) << host->err_text();
    const auto& lines = host->out_lines();
    // find_line gives the index of a matching line, or -1 when there is none, so indexes can be
    // compared to check the order of output.
    int first_init = find_line(lines, "test_component: first on_init");
    int file_name = find_line(lines, "test_component: file name test_component.so");
    int second_init = find_line(lines, "test_component: second on_init");
    int reply = find_line(lines, "test_component: window reply 42");
    int sender_stopped = find_line(lines, "test_component: sender stopped");
    int first_quit = find_line(lines, "test_component: first on_quit");
    int second_quit = find_line(lines, "test_component: second on_quit");
    // This check shows that the line was found. The two below compare upwards from it, so they
    // also fail if their own line is missing.
    EXPECT_GE(first_init, 0);
    EXPECT_GT(file_name, first_init);
    EXPECT_GT(second_init, file_name);
    // The reply comes from a thread of the component, so its place relative to the second on_init
    // is not fixed. It only has to be there, and to come before the first on_quit.
    EXPECT_GE(reply, 0) << "a send from the component's thread ran on the main thread";
    // The later of the two is taken, so shut-down must begin after both start-up calls and the
    // reply.
    EXPECT_GT(first_quit, std::max(second_init, reply));
    EXPECT_GT(first_quit, sender_stopped) << "destroying the window released the waiting sender";
    EXPECT_GT(second_quit, first_quit);
    EXPECT_GE(find_line(lines, "test_component: initquit lookup: Service duplicated"), 0);
    EXPECT_GE(find_line(lines, "window class registered, again refused, window created"), 0);
    // -1 means that no error line was printed in the whole run. The message below raises a
    // negative index to 0 before using it.
    EXPECT_EQ(find_line(lines, "ERROR : "), -1)
        << lines[static_cast<std::size_t>(std::max(0, find_line(lines, "ERROR")))];
}

// Runs the test once per signal. The generator names the cases after the signals; without it they
// would be numbered.
INSTANTIATE_TEST_SUITE_P(program, shutdown_signal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "sigterm" : "sigint"; });

TEST(program, set_values_are_stored_before_start_up_and_kept_for_later_runs) {
    temp_dir profile;
    {
        auto host = start_host(profile, {"--set", "test_number=-42", "--set", "test_text=hello, world"});
        // The line shows the values the component read during start-up, so the --set pairs were
        // stored by then. The run counter starts at 1 on a fresh profile.
        ASSERT_GE(find_line(host->out_lines(), "settings number=-42 text=hello, world runs=1"), 0);
        host->signal(SIGTERM);
        ASSERT_EQ(host->wait_exit(), 0);
    }
    auto host = start_host(profile);
    // This run passes no --set, so the values can only come from the profile. The counter has gone
    // on to 2.
    EXPECT_GE(find_line(host->out_lines(), "settings number=-42 text=hello, world runs=2"), 0);
    host->signal(SIGTERM);
    EXPECT_EQ(host->wait_exit(), 0);
}

TEST(program, a_refused_set_exits_with_2_before_any_start_up_call_and_stores_nothing) {
    temp_dir profile;
    // 2147483648 is 2^31, one more than a signed 32-bit number can hold. The last row puts a good
    // pair before a bad one, and the good one must not be stored either.
    struct {
        std::vector<std::string> sets;
        std::string mentions;
    } cases[] = {
        {{"--set", "no_such=1"}, "unknown setting 'no_such'"},
        {{"--set", "test_number=twelve"}, "integer"},
        {{"--set", "test_number=2147483648"}, "integer"},
        {{"--set", "test_text=fine", "--set", "test_number=1.5"}, "integer"},
    };
    for (const auto& c : cases) {
        // All the cases share one profile, so anything that a refused run stored would show in the
        // start that follows them.
        auto r = run_to_end(pelorine, host_args(profile, c.sets));
        EXPECT_EQ(r.status, 2) << c.mentions;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        // The text "on_init" is part of both the first and the second start-up line, so one search
        // covers both.
        EXPECT_EQ(find_line(r.out, "on_init"), -1) << "no start-up call after a refused --set";
    }
    auto host = start_host(profile);
    // Number and text have their default values, and runs=1 shows that none of the refused runs
    // was counted as a start.
    EXPECT_GE(find_line(host->out_lines(), "settings number=7 text=default text runs=1"), 0)
        << "nothing of the refused command lines was stored";
    host->signal(SIGTERM);
    EXPECT_EQ(host->wait_exit(), 0);
}

TEST(program, a_second_host_on_the_same_profile_exits_with_1_and_changes_nothing) {
    temp_dir profile;
    auto first = start_host(profile, {"--set", "test_text=first"});
    ASSERT_GE(find_line(first->out_lines(), "settings number=7 text=first runs=1"), 0);
    // The message names the profile by its absolute, normalized path, so the expected text is
    // built from the same form.
    const std::string shown = fs::absolute(profile.path()).lexically_normal().string();
    // The number is the process id of the host that holds the profile, not of the one refused.
    const std::string expected =
        "pelorine is already running on profile " + shown + " (pid " + std::to_string(first->pid()) + ")\n";
    // The second row also asks for new values, so the last part of this test can show that a
    // refused host stored none.
    const std::vector<std::string> second_runs[] = {
        {},
        {"--set", "test_text=second", "--set", "test_number=9"},
    };
    for (const auto& more : second_runs) {
        SCOPED_TRACE(testing::PrintToString(more));
        auto second = run_to_end(pelorine, host_args(profile, more));
        EXPECT_EQ(second.status, 1);
        // An exact match: the refusal is all that may appear on standard error.
        EXPECT_EQ(second.err, expected);
        EXPECT_TRUE(second.out.empty()) << second.out.front();
    }
    // The same folder by another spelling is the same profile.
    auto other_spelling = run_to_end(pelorine, {"--profile", (profile.path() / "." / "").string(), "--audio", "null",
                                                "--http", "off", "--component", component});
    // Here the path ends in "/./", yet it is recognised as the same folder and the message names
    // the same process.
    EXPECT_EQ(other_spelling.status, 1);
    EXPECT_NE(other_spelling.err.find("(pid " + std::to_string(first->pid()) + ")"), std::string::npos);

    // The refused attempts must not have disturbed the first host.
    EXPECT_TRUE(first->running());
    first->signal(SIGTERM);
    ASSERT_EQ(first->wait_exit(), 0);
    // The first host's lock went with it; the refused --set was never stored.
    auto next = start_host(profile);
    // The text is still "first" and the number still 7, not the "second" and 9 that were asked
    // for. runs=2 shows that the refused hosts were not counted either.
    EXPECT_GE(find_line(next->out_lines(), "settings number=7 text=first runs=2"), 0);
    next->signal(SIGTERM);
    EXPECT_EQ(next->wait_exit(), 0);
}

TEST(program, a_lock_left_by_a_killed_host_does_not_keep_the_next_one_out) {
    temp_dir profile;
    {
        auto host = start_host(profile);
        host->signal(SIGKILL);
        // A process ended by a signal is reported as 128 plus the signal number, here 128 + 9 =
        // 137.
        ASSERT_EQ(host->wait_exit(), 128 + SIGKILL);
    }
    // SIGKILL gives the host no chance to clean up, so the file is left behind. Its presence alone
    // must not keep the next host out.
    EXPECT_TRUE(fs::exists(profile / "pelorine.lock"));
    // start_host returns after the component has answered, so the new host has taken the lock
    // before the file is read below.
    auto host = start_host(profile);
    std::ifstream lock_file(profile / "pelorine.lock");
    std::string pid;
    std::getline(lock_file, pid);
    // The first line must hold the new host's id: the killed one's has been replaced.
    EXPECT_EQ(pid, std::to_string(host->pid()));
    host->signal(SIGTERM);
    EXPECT_EQ(host->wait_exit(), 0);
}

TEST(program, a_process_killed_right_after_a_change_loses_nothing_that_was_committed) {
    temp_dir profile;
    {
        // The --set is stored before start-up, and the component counts its runs during start-up:
        // the line is written after both changes, and the process dies at once after it.
        child_process host(pelorine, host_args(profile, {"--set", "test_text=before the kill"}));
        // The child is started directly instead of through start_host, so the wait ends on the
        // settings line itself and the kill follows at once.
        ASSERT_TRUE(host.wait_for_line("settings number=7 text=before the kill runs=1")) << host.err_text();
        host.signal(SIGKILL);
        ASSERT_EQ(host.wait_exit(), 128 + SIGKILL);
    }
    // SQLite keeps recent commits in this write-ahead log until a checkpoint copies them into the
    // database. A clean close of the last connection normally removes it, so finding it shows that
    // there was none.
    EXPECT_TRUE(fs::exists(profile / "pelorine.db-wal")) << "killed before any checkpoint";
    auto host = start_host(profile);
    // Both changes survived: the text given with --set, and the first run's count, which makes
    // this one 2.
    EXPECT_GE(find_line(host->out_lines(), "settings number=7 text=before the kill runs=2"), 0);
    host->signal(SIGTERM);
    EXPECT_EQ(host->wait_exit(), 0);
}

TEST(program, a_corrupt_database_is_moved_aside_and_the_host_starts_on_defaults) {
    temp_dir profile;
    // Puts unreadable content where the settings database belongs. The stream is closed at the end
    // of the statement, before the host starts.
    std::ofstream(profile / "pelorine.db") << "garbage that is no database";
    auto host = start_host(profile, {});
    auto error_line = find_line(host->out_lines(), "ERROR : The settings database");
    ASSERT_GE(error_line, 0);
    // The error line has to name the file that the old content was moved to, so that it can be
    // found again.
    EXPECT_NE(host->out_lines()[static_cast<std::size_t>(error_line)].find("pelorine.db.corrupt-"), std::string::npos);
    // Default values and a counter of 1 show that the host went on with a new, empty database.
    EXPECT_GE(find_line(host->out_lines(), "settings number=7 text=default text runs=1"), 0);
    host->signal(SIGTERM);
    EXPECT_EQ(host->wait_exit(), 0);
    int aside = 0;
    // The names are matched by their beginning only, because the part after "corrupt-" is not
    // fixed here. Exactly one such file is expected.
    for (const auto& e : fs::directory_iterator(profile.path()))
        if (e.path().filename().string().starts_with("pelorine.db.corrupt-")) ++aside;
    EXPECT_EQ(aside, 1);
}

TEST(program, the_default_profile_is_made_private_under_xdg_config_home) {
    temp_dir home;
    test_support::child_options in_home;
    // Points the configuration home at the temporary folder, so the real user's profile is not
    // touched.
    in_home.env = {"XDG_CONFIG_HOME=" + home.path().string()};
    // No --profile is given, which makes the host choose its default folder.
    child_process host(pelorine, {"--audio", "null", "--http", "off", "--component", component}, in_home);
    ASSERT_TRUE(host.wait_for_line("test_component: window reply")) << host.err_text();
    host.signal(SIGTERM);
    ASSERT_EQ(host.wait_exit(), 0);
    struct stat st {};
    ASSERT_EQ(stat((home / "pelorine").c_str(), &st), 0);
    // The mask keeps only the permission bits and drops the file type. 0700 gives access to the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(home / "pelorine/pelorine.db"));
}

TEST(program, the_components_folder_next_to_the_program_is_loaded_and_bad_libraries_are_skipped) {
    // A copy of the program in a folder of its own, with a components folder beside it.
    temp_dir install;
    // The host looks for the components folder beside its own program file, so the program has to
    // be copied and not just started from elsewhere.
    fs::copy_file(pelorine, install / "pelorine");
    fs::create_directory(install / "components");
    fs::copy_file(component, install / "components/test_component.so");
    fs::copy_file(NO_EXPORT_COMPONENT, install / "components/no_export.so");
    std::ofstream(install / "components/x.so") << "not a library\n";
    temp_dir profile;
    // No --component is passed, so the test component's lines can only come from the folder.
    child_process host(install / "pelorine",
                       {"--profile", profile.path().string(), "--audio", "null", "--http", "off"});
    ASSERT_TRUE(host.wait_for_line("test_component: window reply")) << host.err_text();
    host.signal(SIGTERM);
    ASSERT_EQ(host.wait_exit(), 0);
    const auto& lines = host.out_lines();
    // The full path is part of the search text, so each bad library must have an error line of its
    // own.
    int broken = find_line(lines, "ERROR : Failed to load component " + install / "components/x.so");
    int no_export = find_line(lines, "ERROR : Failed to load component " + install / "components/no_export.so");
    EXPECT_GE(broken, 0);
    EXPECT_GE(no_export, 0);
    // EXPECT_GE does not end the test, so this guard keeps -1 from being used as an index.
    if (no_export >= 0) {
        EXPECT_NE(lines[static_cast<std::size_t>(no_export)].find("does not export foobar2000_get_interface"),
                  std::string::npos);
    }
    // The good library in the same folder went through its whole life, down to the last shut-down
    // call.
    EXPECT_GE(find_line(lines, "test_component: second on_quit"), 0);
    int errors = 0;
    // The comparison adds 1 for a line with an error and 0 for any other. A total of 2 leaves no
    // room for further errors.
    for (const auto& l : lines) errors += l.find("ERROR : ") != std::string::npos;
    EXPECT_EQ(errors, 2) << "one line per bad library";
}

TEST(program, a_missing_component_path_is_reported_and_the_host_goes_on) {
    temp_dir profile;
    // This adds a second --component after the one from host_args, so the option can be repeated.
    // The good component must still load, since start_host waits for its reply.
    auto host = start_host(profile, {"--component", profile / "nothing_here.so"});
    EXPECT_GE(find_line(host->out_lines(), "ERROR : Failed to load component " + profile / "nothing_here.so"), 0);
    host->signal(SIGTERM);
    EXPECT_EQ(host->wait_exit(), 0);
}

}  // namespace
