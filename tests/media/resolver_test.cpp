#include "player/media/resolver.h"

#include <gtest/gtest.h>

#include "player/media/media_track.h"
#include "player/media/playlist_files.h"
#include "tests/fakes/fake_host.h"
#include "tests/media/media_testkit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace pelorine::player {
namespace {

using test_support::temp_dir;
using test_support::write_file;
using test_support::write_wav;

std::vector<std::string> locations_of(const std::vector<host::track_ptr>& items) {
    std::vector<std::string> out;
    for (const auto& t : items) out.push_back(t->get_location().path);
    return out;
}

/// A small music tree: nested folders, files of other types, names that sort differently by
/// bytes and by folder.
struct music_tree {
    temp_dir dir;
    std::string root = dir / "Music";
    music_tree() {
        for (auto f : {"b.wav", "a.WAV", "Jazz/x.wav", "Jazz/Cool/y.wav", "Jazz Live/z.wav", "notes.txt", "cover.jpg",
                       "Jazz/readme"})
            write_wav(root + "/" + f, 0.05);
    }
};

TEST(resolver, a_directory_gives_its_audio_files_recursively_in_path_order) {
    fakes::fake_host h;
    music_tree tree;
    host::service_impl_single_t<location_resolver_service> resolver;
    std::vector<host::track_ptr> items;
    ASSERT_TRUE(resolver.process_locations({"file://" + tree.root}, items, true, nullptr, nullptr, nullptr));
    // By path element: "Jazz" and its folders come before "Jazz Live"; extensions in any case.
    EXPECT_EQ(
        locations_of(items),
        (std::vector<std::string>{"file://" + tree.root + "/Jazz/Cool/y.wav", "file://" + tree.root + "/Jazz/x.wav",
                                  "file://" + tree.root + "/Jazz Live/z.wav", "file://" + tree.root + "/a.WAV",
                                  "file://" + tree.root + "/b.wav"}));
    for (const auto& t : items) {
        auto m = as_media_track(t);
        ASSERT_TRUE(m);
        EXPECT_EQ("file://" + m->native_path(), t->get_location().path);
        EXPECT_EQ(t->get_location().subsong, 0u);
        EXPECT_STREQ(m->info().info.info_get("codec"), "PCM") << "information is read when resolved";
    }
}

TEST(resolver, what_resolves_and_what_fails) {
    fakes::fake_host h;
    music_tree tree;
    write_file(tree.root + "/empty/.keep", "");
    const auto& r = tree.root;
    struct row {
        std::string location;
        bool ok;
        std::vector<std::string> items;  // locations of the items
    };
    const row rows[] = {
        {"file://" + r + "/b.wav", true, {"file://" + r + "/b.wav"}},
        {r + "/b.wav", true, {"file://" + r + "/b.wav"}},  // a plain path works too
        // The phone's form, with backslashes: the item keeps the text exactly as given.
        {"file://" + r + "\\Jazz\\x.wav", true, {"file://" + r + "\\Jazz\\x.wav"}},
        {"file://" + r + "\\Jazz\\Cool\\*.*", true, {"file://" + r + "/Jazz/Cool/y.wav"}},
        {"file://" + r + "/empty", true, {}},  // an empty folder resolves to nothing
        {"file://" + r + "/missing.wav", false, {}},
        {"file://" + r + "/notes.txt", false, {}},  // not a known type
        {"file://" + r + "/Jazz/readme", false, {}},
        {"http://example.org/a.mp3", false, {}},
        {"file://", false, {}},
        {"", false, {}},
    };
    host::service_impl_single_t<location_resolver_service> resolver;
    for (const auto& row : rows) {
        std::vector<host::track_ptr> items;
        EXPECT_EQ(resolver.process_locations({row.location}, items, true, "", "", nullptr), row.ok) << row.location;
        EXPECT_EQ(locations_of(items), row.items) << row.location;
    }
    // Several locations: success when any resolved, items in the order of the locations.
    std::vector<host::track_ptr> items;
    EXPECT_TRUE(resolver.process_locations({"file://" + r + "/missing.wav", "file://" + r + "/b.wav", r + "/a.WAV"},
                                           items, true, nullptr, nullptr, nullptr));
    EXPECT_EQ(locations_of(items), (std::vector<std::string>{"file://" + r + "/b.wav", "file://" + r + "/a.WAV"}));
}

TEST(resolver, masks_restrict_and_exclude_file_names) {
    fakes::fake_host h;
    music_tree tree;
    host::service_impl_single_t<location_resolver_service> resolver;
    std::vector<host::track_ptr> items;
    ASSERT_TRUE(resolver.process_locations({"file://" + tree.root}, items, true, "*.wav;y.*", "x*", nullptr));
    EXPECT_EQ(locations_of(items),
              (std::vector<std::string>{"file://" + tree.root + "/Jazz/Cool/y.wav",
                                        "file://" + tree.root + "/Jazz Live/z.wav", "file://" + tree.root + "/a.WAV",
                                        "file://" + tree.root + "/b.wav"}));
}

TEST(resolver, playlist_files_give_their_entries_relative_to_their_folder) {
    fakes::fake_host h;
    music_tree tree;
    const auto& r = tree.root;
    write_file(r + "/lists/jazz.m3u", "#EXTM3U\r\n#EXTINF:12,Someone - x\r\n../Jazz/x.wav\r\n\r\n" + r +
                                          "/b.wav\r\n../missing.wav\r\n"
                                          "http://radio.example/stream\r\n..\\Jazz Live\\z.wav\r\n");
    write_file(r + "/lists/utf8.m3u8", "\xEF\xBB\xBF# comment\nfile://" + r + "/Jazz%20Live/z.wav\n../Jazz/Cool\n");
    write_file(r + "/lists/mix.pls", "[playlist]\nNumberOfEntries=3\nFile2=" + r +
                                         "/a.WAV\nTitle2=A\nFile1=../b.wav\nLength1=3\n"
                                         "File3=nested.m3u8\nVersion=2\n");
    write_file(r + "/lists/nested.m3u8", "../Jazz/x.wav\n");
    write_file(r + "/lists/self.m3u", "self.m3u\n../b.wav\n");

    struct row {
        std::string list;
        bool filter;
        std::vector<std::string> items;
    };
    const row rows[] = {
        {"jazz.m3u",
         true,
         {"file://" + r + "/Jazz/x.wav", "file://" + r + "/b.wav", "file://" + r + "/Jazz Live/z.wav"}},
        // Unfiltered, a missing entry of an audio type stays, to fail when it is played.
        {"jazz.m3u",
         false,
         {"file://" + r + "/Jazz/x.wav", "file://" + r + "/b.wav", "file://" + r + "/missing.wav",
          "file://" + r + "/Jazz Live/z.wav"}},
        {"utf8.m3u8", true, {"file://" + r + "/Jazz Live/z.wav", "file://" + r + "/Jazz/Cool/y.wav"}},
        {"mix.pls", true, {"file://" + r + "/b.wav", "file://" + r + "/a.WAV", "file://" + r + "/Jazz/x.wav"}},
        // A list that names itself ends after a few levels instead of looping.
        {"self.m3u",
         true,
         {"file://" + r + "/b.wav", "file://" + r + "/b.wav", "file://" + r + "/b.wav", "file://" + r + "/b.wav"}},
    };
    host::service_impl_single_t<location_resolver_service> resolver;
    for (const auto& row : rows) {
        std::vector<host::track_ptr> items;
        EXPECT_TRUE(resolver.process_locations({"file://" + r + "/lists/" + row.list}, items, row.filter, nullptr,
                                               nullptr, nullptr))
            << row.list;
        EXPECT_EQ(locations_of(items), row.items) << row.list << (row.filter ? " filtered" : "");
    }
}

TEST(playlist_files, latin1_m3u_is_converted_and_urls_are_decoded) {
    auto entries = parse_playlist_file("caf\xE9.wav\n", playlist_file_kind::m3u, "/m");
    EXPECT_EQ(entries, std::vector<std::string>{"/m/caf\xC3\xA9.wav"});
    // Valid UTF-8 stays as it is; .m3u8 is never converted.
    EXPECT_EQ(parse_playlist_file("caf\xC3\xA9.wav", playlist_file_kind::m3u, "/m"),
              std::vector<std::string>{"/m/caf\xC3\xA9.wav"});
    EXPECT_EQ(parse_playlist_file("file:///a%20b/c%2fd.wav\nfile://localhost/x.wav\nfile:///nul%00.wav\n",
                                  playlist_file_kind::m3u8, "/m"),
              (std::vector<std::string>{"/a b/c/d.wav", "/x.wav"}));
    // Bytes shaped like UTF-8 that UTF-8 forbids (a surrogate, an overlong form) mean Latin-1.
    EXPECT_EQ(parse_playlist_file("\xED\xA0\x80\xE0\x80\x80.wav", playlist_file_kind::m3u, "/m"),
              std::vector<std::string>{"/m/\xC3\xAD\xC2\xA0\xC2\x80\xC3\xA0\xC2\x80\xC2\x80.wav"});
}

// A literal NUL would cut the path short where it is opened (a list saved as UTF-16 is full of
// them): such entries are left out, in every kind of list.
TEST(playlist_files, entries_holding_a_nul_byte_are_left_out) {
    using namespace std::string_literals;
    EXPECT_EQ(parse_playlist_file("a\0b.wav\nc.wav\n"s, playlist_file_kind::m3u, "/m"),
              std::vector<std::string>{"/m/c.wav"});
    EXPECT_EQ(parse_playlist_file("a\0b.wav\nc.wav\n"s, playlist_file_kind::m3u8, "/m"),
              std::vector<std::string>{"/m/c.wav"});
    EXPECT_EQ(parse_playlist_file("[playlist]\nFile1=a\0b.wav\nFile2=c.wav\nNumberOfEntries=2\n"s,
                                  playlist_file_kind::pls, "/m"),
              std::vector<std::string>{"/m/c.wav"});
}

}  // namespace
}  // namespace pelorine::player
