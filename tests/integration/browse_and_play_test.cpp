// The phone's browsing round trip over the real embedded player: it lists the music folders, builds
// the full path of an entry from the listing (names joined with backslashes) and sends it back with
// "LADD", "PLAY" or "DLST". Every path that a listing gives must be one that these commands accept.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/integration/player_rig.h"

namespace integration {
namespace {

struct listed_entry {
    std::string path;
    std::uint8_t kind;
};

/// The full paths of every node of a "LISTACK" reply, in the order of the records, as the phone
/// builds them: the names from the root down, joined with backslashes; a root with an empty name
/// is no part of any path.
class listing_reader {
public:
    explicit listing_reader(const bytes& reply) : reply_(reply) {}

    std::vector<listed_entry> entries() {
        std::vector<listed_entry> out;
        if (std::string(reply_.begin(), reply_.begin() + std::min<std::size_t>(7, reply_.size())) != "LISTACK") {
            ADD_FAILURE() << "not a listing: " << hex(reply_);
            return out;
        }
        at_ = 7;
        if (peek() != 0xFF) node("", out);
        EXPECT_EQ(peek(), 0xFF) << "end marker at " << at_;
        return out;
    }

private:
    std::uint8_t peek() const { return at_ < reply_.size() ? reply_[at_] : 0xFF; }

    /// Reads one node's record and its subtree; returns the node's position.
    std::uint8_t node(const std::string& parent, std::vector<listed_entry>& out) {
        const std::uint8_t code = reply_.at(at_++);
        std::string name;
        while (at_ < reply_.size() && reply_[at_] != 0x00) name.push_back(static_cast<char>(reply_[at_++]));
        ++at_;
        const std::string path = parent.empty() ? name : parent + "\\" + name;
        if (!path.empty()) out.push_back({path, static_cast<std::uint8_t>(code & 0x0F)});
        // A list of children begins with position 1 (first of several) or 2 (the only one).
        const auto starts_list = [&] { return (peek() >> 4) == 1 || (peek() >> 4) == 2; };
        if ((code & 0x0F) == 1 && peek() != 0xFF && starts_list()) {
            for (;;) {
                const std::uint8_t position = node(path, out);
                if (position == 2 || position == 4 || peek() == 0xFF) break;
            }
        }
        return static_cast<std::uint8_t>(code >> 4);
    }

    const bytes& reply_;
    std::size_t at_ = 0;
};

struct folders_case {
    const char* name;
    /// How the music folder setting names the rig's music folder.
    const char* setting_suffix;
    /// A second folder after ";", when not empty.
    const char* second;
};
void PrintTo(const folders_case& c, std::ostream* os) { *os << c.name; }

class browse_and_play : public ::testing::TestWithParam<folders_case> {};

TEST_P(browse_and_play, every_file_that_list_gives_can_be_added_and_every_folder_listed) {
    const auto& c = GetParam();
    player_rig rig(true);
    rig.make_wav("a.wav", 30, 8000, 1, {{"TITLE", "A"}});
    rig.make_wav("Jazz/b.wav", 30, 8000, 1, {{"TITLE", "B"}});
    rig.make_wav("Jazz/Bebop/c.wav", 30, 8000, 1, {{"TITLE", "C"}});
    write_wav(rig.music_folder() + "/../more/d.wav", 30, 8000, 1);
    tag_wav_id3(rig.music_folder() + "/../more/d.wav", {{"TITLE", "D"}});
    std::string setting = rig.music_folder() + c.setting_suffix;
    if (*c.second) setting += std::string(";") + rig.folder->path().string() + "/" + c.second;
    rig.protocol().set_music_directory(setting);

    rig.command("LIST");
    rig.protocol().wait_for_listings();  // the listing worker has written its reply
    const auto entries = listing_reader(rig.link->output()).entries();
    std::size_t files = 0;
    for (const auto& e : entries) {
        if (e.kind != 2) continue;
        ++files;
        SCOPED_TRACE(e.path);
        const std::size_t before = rig.active_count();
        rig.command("LADD", string_argument(e.path));
        EXPECT_EQ(rig.active_count(), before + 1);
    }
    EXPECT_EQ(files, *c.second ? 4u : 3u);
    EXPECT_EQ(rig.errors(), std::vector<std::string>{});

    // Each listed folder lists again one level deep under the path that the listing gave it.
    for (const auto& e : entries) {
        if (e.kind != 1) continue;
        SCOPED_TRACE(e.path);
        const auto level = listing_reader(rig.command("DLST", string_argument(e.path))).entries();
        ASSERT_FALSE(level.empty());
        EXPECT_EQ(level.front().path, e.path);
        EXPECT_GT(level.size(), 1u) << "the folder's entries";
    }

    // A file picked from a listing plays, with its title.
    for (const auto& e : entries) {
        if (e.kind != 2 || !e.path.ends_with("c.wav")) continue;
        rig.command("PLAY", string_argument(e.path));
        const bytes info = rig.command("INFO");
        ASSERT_GE(info.size(), 18u);
        EXPECT_EQ(std::string(info.begin() + 18, info.end()), "? - C");
        EXPECT_EQ(rig.playing_index(), rig.active_count() - 1);
    }
    EXPECT_EQ(rig.errors(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(protocol_on_player, browse_and_play,
                         ::testing::Values(folders_case{"one_folder", "", ""},
                                           folders_case{"one_folder_with_a_trailing_slash", "/", ""},
                                           folders_case{"two_folders", "", "more"},
                                           folders_case{"two_folders_with_trailing_slashes", "/", "more/"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace integration
