/*
 * Feeds argument lists to parse_command_line, and texts to parse_int32, and compares the results
 * with tables. The helper parse builds the argv that a program would receive and returns either
 * the options or an error text. Accepted lines are checked field by field, refused ones by a word
 * that the message must contain.
 */
#include "player/runtime/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pelorine::player::parse_command_line;
using pelorine::player::parse_int32;

// Puts a program name at index 0, as in a real argv. The pointers are collected after the insert,
// which may move the strings, and are valid only until this function returns.
host::expected<pelorine::player::options> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "pelorine");
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

TEST(command_line, options_are_read_in_both_spellings) {
    // Both "--name value" and "--name=value" appear, mixed for the same option. In
    // "--set=auto_connect=1" the first '=' ends the option name and the second separates the
    // setting from its value.
    auto r = parse({"--profile", "/p", "--audio=null", "--component", "a.so", "--component=/b.so", "--set",
                    "com_port=/dev/rfcomm0", "--set=auto_connect=1", "--set", "title=a=b", "--http", "127.0.0.1:9000",
                    "--token=abc-DEF_1.~"});
    ASSERT_TRUE(r) << r.error();
    const auto& o = *r;
    EXPECT_EQ(o.profile, std::filesystem::path("/p"));
    EXPECT_EQ(o.audio_driver, "null");
    EXPECT_EQ(o.components, (std::vector<std::filesystem::path>{"a.so", "/b.so"}));
    using kv = std::pair<std::string, std::string>;
    // Settings keep the order of the command line and split at the first '=' only, so "title=a=b"
    // gives title the value "a=b".
    EXPECT_EQ(o.settings, (std::vector<kv>{{"com_port", "/dev/rfcomm0"}, {"auto_connect", "1"}, {"title", "a=b"}}));
    EXPECT_EQ(o.http, "127.0.0.1:9000");
    EXPECT_EQ(o.token, "abc-DEF_1.~");
    EXPECT_FALSE(o.help || o.version);
}

TEST(command_line, defaults_and_special_values) {
    // The last two members have defaults, so only rows about them spell them out; a row that sets
    // https must also give show_settings.
    struct {
        std::vector<std::string> args;
        std::string http;
        std::string audio;
        bool help, version;
        bool show_settings = false;
        std::string https = "";
    } cases[] = {
        {{}, "127.0.0.1:8780", "", false, false},
        {{"--http", "off"}, "", "", false, false},
        {{"--http", "[::1]:8780"}, "[::1]:8780", "", false, false},
        {{"--http", "localhost:1"}, "localhost:1", "", false, false},
        // Port 0: any free port, which the start-up line then names.
        {{"--http", "127.0.0.1:0"}, "127.0.0.1:0", "", false, false},
        {{"--audio", "auto"}, "127.0.0.1:8780", "", false, false},
        {{"--audio", "pulse"}, "127.0.0.1:8780", "pulse", false, false},
        {{"--help"}, "127.0.0.1:8780", "", true, false},
        {{"-h"}, "127.0.0.1:8780", "", true, false},
        {{"--version"}, "127.0.0.1:8780", "", false, true},
        {{"--show-settings", "--profile", "p"}, "127.0.0.1:8780", "", false, false, true},
        {{"--https", "0.0.0.0:0"}, "127.0.0.1:8780", "", false, false, false, "0.0.0.0:0"},
        {{"--https", "[::]:8781", "--https", "off"}, "127.0.0.1:8780", "", false, false, false, ""},
    };
    // In these rows "off" yields an empty address and "auto" the same empty driver as no --audio
    // at all. A repeated option is decided by its last use: "[::]:8781" followed by "off" leaves
    // https empty.
    for (const auto& c : cases) {
        auto r = parse(c.args);
        ASSERT_TRUE(r) << r.error() << testing::PrintToString(c.args);
        EXPECT_EQ(r->http, c.http);
        EXPECT_EQ(r->audio_driver, c.audio);
        EXPECT_EQ(r->help, c.help);
        EXPECT_EQ(r->version, c.version);
        EXPECT_EQ(r->show_settings, c.show_settings);
        EXPECT_EQ(r->https, c.https);
    }
}

TEST(command_line, unusable_command_lines_are_refused_with_a_message_naming_the_problem) {
    // Port 65536 is one above the highest possible, and "::1:80" lacks the brackets that an IPv6
    // address needs before a port. Some rows are refused for the combination alone: --https with
    // --http off, and --show-settings with --set.
    struct {
        std::vector<std::string> args;
        std::string mentions;
    } cases[] = {
        {{"--frobnicate"}, "--frobnicate"},
        {{"stray"}, "stray"},
        {{"--profile"}, "--profile"},
        {{"--profile", ""}, "--profile"},
        {{"--component"}, "--component"},
        {{"--audio", ""}, "--audio"},
        {{"--set", "novalue"}, "NAME=VALUE"},
        {{"--set", "=5"}, "NAME=VALUE"},
        {{"--set"}, "--set"},
        {{"--http", "8780"}, "--http"},
        {{"--http", "127.0.0.1:65536"}, "--http"},
        {{"--http", "999.0.0.1:80"}, "--http"},
        {{"--http", "127.0.0.1:80x"}, "--http"},
        {{"--http", "::1:80"}, "--http"},
        {{"--https", "8781"}, "--https"},
        {{"--https", "0.0.0.0:0", "--http", "off"}, "--https"},
        {{"--token", ""}, "--token"},
        {{"--token", "has space"}, "--token"},
        {{"--token", "semi;colon"}, "--token"},
        {{"--help=yes"}, "--help"},
        {{"--version=1"}, "--version"},
        {{"--show-settings=1"}, "--show-settings"},
        {{"--show-settings", "--set", "com_port=x"}, "--show-settings"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.args);
        // No mentions text is empty, so an empty error message fails here as well.
        EXPECT_NE(r.error().find(c.mentions), std::string::npos)
            << testing::PrintToString(c.args) << " gave '" << r.error() << "'";
    }
}

TEST(parse_int32, takes_base_ten_32_bit_integers_and_nothing_else) {
    // The rows on both sides of each limit show that overflow gives no value instead of wrapping:
    // 2147483647 is taken, 2147483648 is not. The minimum is written as a subtraction because
    // 2147483648 does not fit an int. Leading zeros stay decimal, so "007" is 7.
    struct {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"0", 0},
        {"1", 1},
        {"-1", -1},
        {"+7", 7},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"abc", std::nullopt},
        {"1e3", std::nullopt},
    };
    // Comparing optionals keeps a parsed 0 apart from no value.
    for (const auto& c : cases) EXPECT_EQ(parse_int32(c.text), c.value) << "'" << c.text << "'";
}

}  // namespace
