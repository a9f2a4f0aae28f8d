// The seven settings: identity, names, defaults, and the stored form the host's store keeps.

#include "component/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/component/component_fixture.h"

namespace component_tests {
namespace {

using bytes = std::vector<std::uint8_t>;

// Checks the global settings from both directions. Assigning a value must reach the fake host's
// store, where host.written is keyed by GUID text, while set_data loads stored bytes into a
// setting without writing them back. The table from cases() gives the expected identity and
// default of each setting, and the fixture puts the defaults back around each test because the
// settings outlive it.
bytes text_bytes(std::string_view s) { return bytes(s.begin(), s.end()); }

struct setting_case {
    host::cfg_var* setting;
    const char* guid;
    const char* name;
    host::cfg_var::kind kind;
    bytes default_data;
};

std::vector<setting_case> cases() {
    using namespace pelorine;
    using k = host::cfg_var::kind;
    return {
        {&cfg_com_port, "{3A288ADA-2D70-419F-9A23-117590C800A9}", "com_port", k::text, text_bytes("COM4")},
        {&cfg_music_directory, "{05E9A1C5-7427-4C79-B84F-AA358AC3DB6D}", "music_directory", k::text,
         text_bytes("H:\\mp3")},
        {&cfg_title_format, "{3C5362C6-5B43-4B3F-A7C0-95414A4F63C0}", "title_format", k::text,
         text_bytes("$if2(%artist% - %title%, %_filename_ext%)")},
        {&cfg_auto_connect, "{D785C63A-0D05-4DBD-B086-46F2D9526840}", "auto_connect", k::integer, {0, 0, 0, 0}},
        {&cfg_random_next, "{E95D2165-51F3-4AD0-972A-32D7E1043292}", "random_next", k::integer, {0, 0, 0, 0}},
        {&cfg_use_specific_playlist,
         "{9295BB38-C155-4498-8269-2A6A0EA8109B}",
         "use_specific_playlist",
         k::integer,
         {0, 0, 0, 0}},
        {&cfg_playlist_index, "{A571FDAC-B494-4D31-BFA7-1D944FCE3A4B}", "playlist_index", k::integer, {0, 0, 0, 0}},
    };
}

class settings_test : public ::testing::Test {
protected:
    void SetUp() override {
        restore_default_settings();
        // Has to follow the reset: restoring defaults changes settings and may itself write to the
        // host, and the last test expects an empty store.
        host.written.clear();
    }
    void TearDown() override { restore_default_settings(); }
    fakes::fake_host host;
};

TEST_F(settings_test, EachSettingIsRegisteredUnderItsGuidAndNameWithItsDefault) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.setting->get_guid().to_string(), c.guid);
        EXPECT_EQ(c.setting->name(), c.name);
        EXPECT_EQ(c.setting->get_kind(), c.kind);
        EXPECT_EQ(c.setting->get_data(), c.default_data);
        int registered = 0;
        // Walks the chain of registered settings and compares addresses. A count of 1 rules out
        // both a setting that is missing and one linked in twice.
        for (auto v = host::cfg_var::first(); v; v = v->next())
            if (v == c.setting) ++registered;
        EXPECT_EQ(registered, 1);
    }
}

TEST_F(settings_test, ChangesAreWrittenThroughInTheirStoredForm) {
    pelorine::cfg_com_port = "/DEV/PTS/3";
    pelorine::cfg_music_directory = "/home/ann/Musik;/srv/Björk";
    // 258 is 0x0102, so its stored bytes are 02 01 00 00; a value below 256 would not show the
    // byte order as clearly.
    pelorine::cfg_playlist_index = 258;
    // In two's complement -2 is 0xFFFFFFFE, stored as FE FF FF FF, which shows that the sign
    // survives.
    pelorine::cfg_random_next = -2;
    EXPECT_EQ(host.written["{3A288ADA-2D70-419F-9A23-117590C800A9}"], text_bytes("/DEV/PTS/3"));
    // UTF-8 bytes as they are, without a terminator.
    EXPECT_EQ(host.written["{05E9A1C5-7427-4C79-B84F-AA358AC3DB6D}"], text_bytes("/home/ann/Musik;/srv/Björk"));
    // Integers as 4 bytes, least significant first.
    EXPECT_EQ(host.written["{A571FDAC-B494-4D31-BFA7-1D944FCE3A4B}"], (bytes{0x02, 0x01, 0x00, 0x00}));
    EXPECT_EQ(host.written["{E95D2165-51F3-4AD0-972A-32D7E1043292}"], (bytes{0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST_F(settings_test, StoredDataIsRestoredAndDataOfTheWrongSizeIsRefused) {
    EXPECT_TRUE(pelorine::cfg_auto_connect.set_data(bytes{0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(pelorine::cfg_auto_connect.get(), 1);
    // One byte is not the four an integer needs, so the call returns false and the value stays at
    // its default 0 instead of becoming 5.
    EXPECT_FALSE(pelorine::cfg_playlist_index.set_data(bytes{0x05}));
    EXPECT_EQ(pelorine::cfg_playlist_index.get(), 0);
    EXPECT_TRUE(pelorine::cfg_title_format.set_data(text_bytes("%title%")));
    EXPECT_EQ(pelorine::cfg_title_format.get(), "%title%");
    // Restoring is not a change: nothing is written back.
    EXPECT_TRUE(host.written.empty());
}

}  // namespace
}  // namespace component_tests
