// pelorine-phone's command line: what each form of it asks for, and the message for each one
// that cannot be used.

#include "tools/phone/phone_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

// One command line that must parse, and the options expected from it. The two flags come last with
// defaults, so most rows stop after quiet; a row that sets paths must spell out raw as well.
struct accepted_case {
    const char* name;
    std::vector<std::string> args;
    std::string device;
    bool pty;
    std::string command;
    std::string argument;
    /// --wait, --timeout, --quiet.
    long wait, timeout, quiet;
    bool raw = false;
    bool paths = false;
};

// Rows that leave out --wait, --timeout or --quiet expect the defaults 60000, 5000 and 250 ms.
// Words after the command are joined by single spaces into the argument, and options there are no
// longer options: "script --raw" keeps raw false.
TEST(phone_options, AcceptedCommandLines) {
    const accepted_case cases[] = {
        {"device_and_command", {"/dev/rfcomm0", "check"}, "/dev/rfcomm0", false, "check", "", 60000, 5000, 250},
        {"words_joined", {"/d", "play", "/m\\a", "b.wav"}, "/d", false, "play", "/m\\a b.wav", 60000, 5000, 250},
        {"device_among_options",
         {"--raw", "/d", "--timeout", "700", "VERS"},
         "/d",
         false,
         "VERS",
         "",
         60000,
         700,
         250,
         true},
        {"pty_first_word_is_the_command",
         {"--pty", "--wait", "300", "--quiet", "40", "--paths", "list"},
         "",
         true,
         "list",
         "",
         300,
         5000,
         40,
         false,
         true},
        {"pty_with_another_option", {"--raw", "--pty", "info"}, "", true, "info", "", 60000, 5000, 250, true},
        {"program_commands", {"--pty", "raw", "43", "48"}, "", true, "raw", "43 48", 60000, 5000, 250},
        {"options_end_at_the_command", {"/d", "script", "--raw"}, "/d", false, "script", "--raw", 60000, 5000, 250},
    };
    for (const auto& c : cases) {
        auto r = phone::parse_options(c.args);
        // Stops at a refused line, since the options of a failed parse are not worth comparing.
        ASSERT_EQ(r.error, "") << c.name;
        const auto& o = r.opts;
        EXPECT_EQ(o.device, c.device) << c.name;
        EXPECT_EQ(o.pty, c.pty) << c.name;
        EXPECT_EQ(o.command, c.command) << c.name;
        EXPECT_EQ(o.argument, c.argument) << c.name;
        EXPECT_EQ(o.wait, milliseconds(c.wait)) << c.name;
        EXPECT_EQ(o.timeouts.reply, milliseconds(c.timeout)) << c.name;
        EXPECT_EQ(o.timeouts.quiet, milliseconds(c.quiet)) << c.name;
        EXPECT_EQ(o.raw, c.raw) << c.name;
        EXPECT_EQ(o.listing == phone::listing_style::paths, c.paths) << c.name;
    }
}

TEST(phone_options, HelpAndVersionNeedNothingElse) {
    // Help is honoured even beside an unknown option or a missing command. The first element names
    // its type because a bare braced list inside the outer one could not be deduced.
    for (auto args : {std::vector<std::string>{"--help"}, {"-h", "--bogus"}, {"/d", "--help"}})
        EXPECT_TRUE(phone::parse_options(args).opts.help);
    auto r = phone::parse_options(std::vector<std::string>{"--version"});
    EXPECT_TRUE(r.opts.version);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(phone::version_text(), "pelorine-phone " PELORINE_VERSION);
}

TEST(phone_options, RefusedCommandLinesSayWhy) {
    // Each row names a piece of the message, not the full text, and whether the usage should be
    // shown with it. Here that is expected just when the device is missing. The word after a
    // numeric option is taken as its value even with a leading dash, so "-1" is refused as a
    // number and not as an unknown option; "5s" shows that trailing letters are refused too.
    struct {
        std::vector<std::string> args;
        std::string mentions;
        bool show_usage = false;
    } cases[] = {
        {{}, "no device", true},
        {{"--raw"}, "no device", true},
        {{"/d"}, "no command"},
        {{"--pty"}, "no command"},
        {{"/d", "dance"}, "unknown command \"dance\""},
        // With --pty there is no device: the first word is the command.
        {{"/d", "--pty", "check"}, "unknown command \"/d\""},
        {{"--frob", "/d", "check"}, "unknown option --frob"},
        {{"--timeout"}, "--timeout needs milliseconds"},
        {{"--timeout", "0", "/d", "check"}, "positive number of milliseconds, not \"0\""},
        {{"--wait", "5s", "--pty", "check"}, "--wait needs a positive number"},
        {{"--quiet", "-1", "/d", "check"}, "--quiet needs a positive number"},
        {{"--path-file"}, "--path-file needs a file name"},
    };
    for (const auto& c : cases) {
        auto r = phone::parse_options(c.args);
        // Prints the arguments and the message received, as the rows carry no names.
        EXPECT_NE(r.error.find(c.mentions), std::string::npos)
            << testing::PrintToString(c.args) << " gave '" << r.error << "'";
        EXPECT_EQ(r.show_usage, c.show_usage) << testing::PrintToString(c.args);
    }
}

}  // namespace
