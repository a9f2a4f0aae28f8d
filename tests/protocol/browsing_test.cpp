/*
 * Exercises the browsing commands LIST, DLST and FINF, and the refusal of paths outside the music
 * folders, which PLAY and LADD share. Tests set up temporary folders or player state, run command
 * bytes through the fixture, and compare what reached the link, in hex, with a reply assembled by
 * the helpers here. Host lines and player actions then show what was logged or acted on.
 */
#include <gtest/gtest.h>

#include "protocol/command_table.h"
#include "tests/protocol/protocol_fixture.h"
#include "tests/protocol/temp_tree.h"

namespace protocol_test {
namespace {

using strings = std::vector<std::string>;

// The length goes first as two bytes, high byte first: 300 characters give 0x01 0x2C. Text must
// stay within 65535 bytes, since higher bits of the size are dropped.
bytes string_argument(std::string_view text) {
    return cat({{static_cast<std::uint8_t>(text.size() >> 8), static_cast<std::uint8_t>(text.size())}, bytes_of(text)});
}

// The name has no length prefix; the closing 0x00 is what ends it, so a name cannot contain a NUL.
bytes record(std::uint8_t code, std::string_view name) { return cat({{code}, bytes_of(name), {0x00}}); }

// Has the shape of a record with code 0xFF and an empty name.
const bytes end_marker = {0xFF, 0x00};

TEST(list_reply, of_one_folder_is_the_recursive_tree_in_pre_order) {
    temp_tree tree;
    tree.file("Sub/x.mp3");
    protocol_fixture f;
    f.protocol.set_music_directory(tree.path());
    f.run(bytes_of("LIST"));
    EXPECT_EQ(f.hex_output(), hex(cat({bytes_of("LISTACK"), record(0x01, tree.path()), record(0x21, "Sub"),
                                       record(0x22, "x.mp3"), end_marker})));
    // The whole listing must reach the link in a single write, not record by record.
    EXPECT_EQ(f.link->chunks().size(), 1u);
}

// Folders are separated by a semicolon in the setting. With two of them the 0x01 record has an
// empty name, and the folder paths move one level down into records of their own.
TEST(list_reply, of_two_folders_has_an_unnamed_root) {
    temp_tree tree;
    tree.dir("one");
    tree.dir("two");
    protocol_fixture f;
    f.protocol.set_music_directory(tree.path("one") + ";" + tree.path("two"));
    f.run(bytes_of("LIST"));
    EXPECT_EQ(f.hex_output(), hex(cat({bytes_of("LISTACK"),
                                       {0x01, 0x00},
                                       record(0x11, tree.path("one")),
                                       record(0x41, tree.path("two")),
                                       end_marker})));
}

// Not even a root record is sent for a folder that does not exist, and nothing is logged, unlike
// for a refused path.
TEST(list_reply, of_a_missing_folder_is_the_empty_listing) {
    protocol_fixture f;
    f.protocol.set_music_directory("/nonexistent-pelorine-test");
    f.run(bytes_of("LIST"));
    EXPECT_EQ(f.hex_output(), hex(cat({bytes_of("LISTACK"), end_marker})));
    EXPECT_TRUE(f.host.lines().empty());
}

TEST(list_reply, uses_the_folders_set_when_the_command_came) {
    temp_tree tree;
    tree.file("old/o.mp3");
    tree.file("new/n.mp3");
    protocol_fixture f;
    f.protocol.set_music_directory(tree.path("old"));
    // Called directly instead of through run(), so that the setting can change between the command
    // and the wait below.
    f.protocol.process_command(pelorine::command_code("LIST"));
    // The preferences page changes the setting while the worker runs.
    f.protocol.set_music_directory(tree.path("new"));
    // The output may be read only after this wait, because the listing is produced by a worker.
    f.protocol.wait_for_listings();
    EXPECT_EQ(f.hex_output(),
              hex(cat({bytes_of("LISTACK"), record(0x01, tree.path("old")), record(0x22, "o.mp3"), end_marker})));
}

// The root record repeats the path as the phone sent it, backslash included. Sub appears but
// deep.mp3 inside it does not, which is the difference from the recursive LIST.
TEST(directory_listing_reply, lists_one_level) {
    temp_tree tree;
    tree.file("Album/Sub/deep.mp3");
    protocol_fixture f;
    f.protocol.set_music_directory(tree.path());
    const std::string album = tree.path() + "\\Album";
    f.run(cat({bytes_of("DLST"), string_argument(album)}));
    EXPECT_EQ(f.hex_output(), hex(cat({bytes_of("LISTACK"), record(0x01, album), record(0x23, "Sub"), end_marker})));
}

TEST(directory_listing_reply, of_the_folder_itself_and_of_a_file_list) {
    temp_tree tree;
    tree.file("a.mp3");
    protocol_fixture f;
    f.protocol.set_music_directory(tree.path());
    f.run(cat({bytes_of("DLST"), string_argument(tree.path())}));
    EXPECT_EQ(f.hex_output(),
              hex(cat({bytes_of("LISTACK"), record(0x01, tree.path()), record(0x22, "a.mp3"), end_marker})));
}

struct refusal_case {
    const char* name;
    std::string path;  // relative to the temporary tree when it starts with "~"
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

// The sibling case guards against a bare prefix comparison: for a tree at /tmp/t it asks for
// /tmp/t2\a.mp3, which begins with the folder's text but lies outside it. The parent step begins
// inside the folder and then climbs out.
const refusal_case refusal_cases[] = {
    {"outside", "/etc"},
    {"sibling_with_common_prefix", "~2\\a.mp3"},
    {"parent_step", "~\\..\\escape.mp3"},
    {"empty", ""},
};

class path_refusal : public ::testing::TestWithParam<refusal_case> {
protected:
    std::string phone_path(const temp_tree& tree) const {
        std::string p = GetParam().path;
        // Only a leading tilde is replaced, so /etc and the empty path go through unchanged.
        if (!p.empty() && p[0] == '~') p = tree.path() + p.substr(1);
        return p;
    }
};

// A refused DLST still gets a reply, the same one as for a missing folder. The Y answering CHCK
// shows that the path bytes were consumed and the link stayed in step.
TEST_P(path_refusal, DLST_answers_the_empty_listing_and_logs_the_path) {
    temp_tree tree;
    protocol_fixture f;
    f.protocol.set_music_directory(tree.path());
    const std::string path = phone_path(tree);
    f.run(cat({bytes_of("DLST"), string_argument(path), bytes_of("CHCK")}));
    EXPECT_EQ(f.hex_output(), hex(cat({bytes_of("LISTACK"), end_marker, bytes_of("Y")})));
    EXPECT_EQ(f.host.lines(), strings{"ERROR : Refused a path outside the music folders: " + path});
}

// Neither command sends a reply on refusal, so the evidence is one host line for each and a player
// that saw only the final stop().
TEST_P(path_refusal, PLAY_and_LADD_do_nothing) {
    temp_tree tree;
    protocol_fixture f;
    f.protocol.set_music_directory(tree.path());
    const std::string path = phone_path(tree);
    f.run(cat({bytes_of("PLAY"), string_argument(path), bytes_of("LADD"), string_argument(path), bytes_of("STOP")}));
    EXPECT_EQ(f.player.actions(), strings{"stop()"});
    EXPECT_EQ(f.host.lines().size(), 2u);
    EXPECT_TRUE(f.link->chunks().empty());
}

INSTANTIATE_TEST_SUITE_P(cases, path_refusal, ::testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A line feed copied from the path would let the phone start a log line of its own, so the path
// must be cleaned before it is logged.
TEST(path_refusal_line, shows_control_bytes_as_question_marks) {
    protocol_fixture f;
    f.run(cat({bytes_of("PLAY"), string_argument("/x\nERROR : forged\x1B")}));
    EXPECT_EQ(f.host.lines(), strings{"ERROR : Refused a path outside the music folders: /x?ERROR : forged?"});
}

struct file_info_case {
    const char* name;
    std::string location;  // "~" stands for the temporary tree
    std::uintmax_t size;   // of the file made at ~/song.flac
    bytes field;
};

void PrintTo(const file_info_case& c, std::ostream* os) { *os << c.name; }

// The field is the size in four bytes, high byte first: 3000000 is 0x002DC6C0. Larger sizes keep
// their low 32 bits, so 4 GiB plus 300 reads as 300, or 0x0000012C. Whatever is not an existing
// regular file gives 0. The shifted 1 is widened first because shifting a 32-bit int by 32 is
// undefined.
const file_info_case file_info_cases[] = {
    {"three_million_bytes", "~/song.flac", 3000000, {0x00, 0x2D, 0xC6, 0xC0}},
    {"file_scheme_is_stripped", "file://~/song.flac", 3000000, {0x00, 0x2D, 0xC6, 0xC0}},
    {"phone_form_path", "~\\song.flac", 300, {0x00, 0x00, 0x01, 0x2C}},
    {"low_32_bits_above_4_GiB", "~/song.flac", (std::uintmax_t{1} << 32) + 300, {0x00, 0x00, 0x01, 0x2C}},
    {"nothing_playing", "", 300, {0x00, 0x00, 0x00, 0x00}},
    {"file_gone", "~/gone.flac", 300, {0x00, 0x00, 0x00, 0x00}},
    {"directory", "~", 300, {0x00, 0x00, 0x00, 0x00}},
    {"not_a_file_location", "http://radio.example/stream", 300, {0x00, 0x00, 0x00, 0x00}},
};

class file_info_reply : public ::testing::TestWithParam<file_info_case> {};

TEST_P(file_info_reply, carries_the_size_of_the_now_playing_file) {
    temp_tree tree;
    tree.file("song.flac", GetParam().size);
    protocol_fixture f;
    std::string location = GetParam().location;
    if (auto at = location.find('~'); at != std::string::npos) location.replace(at, 1, tree.path());
    f.player.now_playing_path = location;
    // The argument names another file: it is read and not used.
    f.run(cat({bytes_of("FINF"), string_argument("/etc/passwd"), bytes_of("CHCK")}));
    EXPECT_EQ(f.hex_output(), hex(cat({bytes_of("FINFACK"), GetParam().field, bytes_of("Y")})));
    // The unused argument is not checked against the music folders either, so no refusal is
    // logged.
    EXPECT_TRUE(f.host.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(cases, file_info_reply, ::testing::ValuesIn(file_info_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace protocol_test
