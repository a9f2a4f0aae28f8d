#include "player/embedded/resolver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "player/embedded/media_track.h"
#include "player/embedded/playlist_files.h"
#include "tests/embedded/embedded_testkit.h"
#include "tests/fakes/fake_host.h"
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
        EXPECT_EQ("file://" + std::string(m->native_path()), t->get_location().path);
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
        // A list that names itself ends there: each list is expanded once per add.
        {"self.m3u", true, {"file://" + r + "/b.wav"}},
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

// A long list's entries are looked up ahead of their expansion, a block at a time on several
// threads: what it gives is what the one-by-one lookups of a short list give, in the list's order,
// with missing entries, a folder named twice and a file named many times among them, across the
// blocks.
TEST(resolver, a_long_list_gives_what_its_entries_give_in_order) {
    fakes::fake_host h;
    music_tree tree;
    const auto& r = tree.root;
    std::string list;
    std::vector<std::string> filtered, unfiltered;
    for (int i = 0; i < 9000; ++i) {
        std::string entry;
        std::vector<std::string> gives;
        switch (i % 4) {
            case 0:
                entry = r + "/b.wav", gives = {entry};
                break;
            case 1:
                entry = r + "/missing " + std::to_string(i) + ".wav";
                break;
            case 2:
                entry = r + "/notes.txt";
                break;
            case 3:
                entry = r + "/Jazz/Cool";
                if (i == 3) gives = {r + "/Jazz/Cool/y.wav"};
                break;
        }
        list += entry + "\n";
        for (const auto& g : gives) filtered.push_back("file://" + g);
        for (const auto& g : gives) unfiltered.push_back("file://" + g);
        if (i % 4 == 1) unfiltered.push_back("file://" + entry);
    }
    write_file(r + "/long.m3u", list);
    host::service_impl_single_t<location_resolver_service> resolver;
    for (bool filter : {true, false}) {
        std::vector<host::track_ptr> items;
        EXPECT_TRUE(
            resolver.process_locations({"file://" + r + "/long.m3u"}, items, filter, nullptr, nullptr, nullptr));
        EXPECT_EQ(locations_of(items), filter ? filtered : unfiltered) << (filter ? "filtered" : "unfiltered");
    }
}

// Links to folders are followed, but each folder (device, inode) is walked once per add: a link
// back up, two links to one folder and a link to the folder itself give every file once. A link to
// an audio file is an item of its own; what is neither a folder nor a file (a pipe) is none, whatever
// its name.
TEST(resolver, each_folder_is_walked_once_and_links_to_folders_are_followed) {
    fakes::fake_host h;
    temp_dir dir;
    const std::string r = dir / "Music";
    write_wav(r + "/A/a.wav", 0.01);
    write_wav(r + "/elsewhere/e.wav", 0.01);
    std::filesystem::create_directory_symlink("..", r + "/A/up");
    std::filesystem::create_directory_symlink(r + "/A", r + "/B");
    std::filesystem::create_directory_symlink(r + "/elsewhere", r + "/A/far");
    std::filesystem::create_symlink(r + "/missing", r + "/A/dangling.wav");
    std::filesystem::create_symlink(r + "/elsewhere/e.wav", r + "/A/linked.wav");
    ASSERT_EQ(::mkfifo((r + "/A/pipe.wav").c_str(), 0600), 0);

    resolution res(true);
    ASSERT_TRUE(res.add("file://" + r + "/A"));
    ASSERT_TRUE(res.add("file://" + r + "/B"));  // the same folder again, within the same add
    std::vector<std::string> got;
    for (const auto& f : res.files) got.push_back(f.native_path);
    // In name order: "A/far" is elsewhere, walked through that link; "A/up" is Music, whose "A"
    // and "elsewhere" were walked already; B is A again.
    EXPECT_EQ(got, (std::vector<std::string>{r + "/A/a.wav", r + "/A/far/e.wav", r + "/A/linked.wav"}));
    EXPECT_TRUE(res.notes.empty());
}

TEST(resolver, links_into_the_kernels_file_systems_are_not_walked) {
    fakes::fake_host h;
    temp_dir dir;
    const std::string r = dir / "Music";
    write_wav(r + "/a.wav", 0.01);
    // /proc/self/root is "/" again: a walk through it would be the whole disk.
    for (auto [target, name] : {std::pair{"/proc", "proc"}, std::pair{"/sys", "sys"}, std::pair{"/dev", "dev"},
                                std::pair{"/proc/self", "self"}})
        std::filesystem::create_directory_symlink(target, r + "/" + name);
    resolution res(true);
    ASSERT_TRUE(res.add("file://" + r));
    std::vector<std::string> got;
    for (const auto& f : res.files) got.push_back(f.native_path);
    EXPECT_EQ(got, (std::vector<std::string>{r + "/a.wav"}));
}

TEST(resolver, an_add_stops_at_its_caps_and_says_so_once) {
    fakes::fake_host h;
    temp_dir dir;
    const std::string r = dir / "Music";
    for (int i = 0; i < 6; ++i) write_wav(r + "/f" + std::to_string(i) + ".wav", 0.01);
    write_file(r + "/list.m3u", "f0.wav\nf1.wav\nf2.wav\nf3.wav\nf4.wav\n");
    struct row {
        const char* what;
        resolve_limits limits;
        std::string location;
        std::size_t files;
        const char* note;  // the start of the one console line
    };
    const row rows[] = {
        {"items of a folder", {3, 1000}, r, 3, "An add stops at 3 items"},
        {"items of a list", {2, 1000}, r + "/list.m3u", 2, "An add stops at 2 items"},
        {"walked entries", {1000, 4}, r, 3, "A folder walk stops after 4 entries"},
        {"within the caps", {7, 7}, r, 6, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        resolution res(true, {}, {}, row.limits);
        EXPECT_TRUE(res.add("file://" + row.location));
        res.add("file://" + row.location);  // a second location meets the same cap: no second line
        EXPECT_EQ(res.files.size(), row.files);
        if (!row.note) {
            EXPECT_TRUE(res.notes.empty());
            continue;
        }
        ASSERT_EQ(res.notes.size(), 1u);
        EXPECT_TRUE(res.notes[0].starts_with(row.note)) << res.notes[0];
    }
}

// Folders nested deeper than a path may be long: what lies below the limit is listed, the rest is
// left out with one console line for the add.
TEST(resolver, a_tree_cut_at_the_path_length_limit_says_so_once) {
    fakes::fake_host h;
    temp_dir dir;
    const std::string r = dir / "Music";
    write_wav(r + "/top.wav", 0.01);
    const std::string name(200, 'd');
    // Made through descriptors: the deepest paths are too long to be named whole.
    for (const char* branch : {"x", "y"}) {
        int fd = ::open(r.c_str(), O_DIRECTORY | O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::mkdirat(fd, branch, 0700), 0);
        int next = ::openat(fd, branch, O_DIRECTORY | O_RDONLY);
        ::close(fd);
        fd = next;
        for (std::size_t depth = 0; depth * (name.size() + 1) < PATH_MAX + 400; ++depth) {
            ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
            next = ::openat(fd, name.c_str(), O_DIRECTORY | O_RDONLY);
            ::close(fd);
            ASSERT_GE(next, 0);
            fd = next;
        }
        ::close(fd);
    }
    resolution res(true);
    ASSERT_TRUE(res.add("file://" + r));
    ASSERT_EQ(res.files.size(), 1u);
    EXPECT_EQ(res.files[0].native_path, r + "/top.wav");
    ASSERT_EQ(res.notes.size(), 1u) << "two cut branches, one line";
    EXPECT_NE(res.notes[0].find("longer than the system allows"), std::string::npos) << res.notes[0];
}

TEST(playlist_files, latin1_m3u_is_converted_and_urls_are_decoded) {
    auto entries = parse_playlist_file("caf\xE9.wav\n", host::playlist_file_kind::m3u, "/m");
    EXPECT_EQ(entries, std::vector<std::string>{"/m/caf\xC3\xA9.wav"});
    // Valid UTF-8 stays as it is; .m3u8 is never converted.
    EXPECT_EQ(parse_playlist_file("caf\xC3\xA9.wav", host::playlist_file_kind::m3u, "/m"),
              std::vector<std::string>{"/m/caf\xC3\xA9.wav"});
    EXPECT_EQ(parse_playlist_file("file:///a%20b/c%2fd.wav\nfile://localhost/x.wav\nfile:///nul%00.wav\n",
                                  host::playlist_file_kind::m3u8, "/m"),
              (std::vector<std::string>{"/a b/c/d.wav", "/x.wav"}));
    // Bytes shaped like UTF-8 that UTF-8 forbids (a surrogate, an overlong form) mean Latin-1.
    EXPECT_EQ(parse_playlist_file("\xED\xA0\x80\xE0\x80\x80.wav", host::playlist_file_kind::m3u, "/m"),
              std::vector<std::string>{"/m/\xC3\xAD\xC2\xA0\xC2\x80\xC3\xA0\xC2\x80\xC2\x80.wav"});
}

// Entries come out tidy whatever the list's folder, also where no folder is known: the quick path
// for entries with nothing to tidy must not pass "./x" or "a/../b" through.
TEST(playlist_files, entries_are_tidied_with_and_without_a_folder) {
    struct row {
        std::string_view folder, text;
        std::vector<std::string> entries;
    };
    const row rows[] = {
        {"", "./x.wav\n", {"x.wav"}},
        {"", "a/../b.wav\n", {"b.wav"}},
        {"", "a//b.wav\n", {"a/b.wav"}},
        {"/m", "./x.wav\n", {"/m/x.wav"}},
        {"/m/", "lists/../Jazz/x.wav\n", {"/m/Jazz/x.wav"}},
        {"/m", "plain/x.wav\n", {"/m/plain/x.wav"}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(parse_playlist_file(r.text, host::playlist_file_kind::m3u8, r.folder), r.entries)
            << "folder '" << r.folder << "', text '" << r.text << "'";
}

// A literal NUL would cut the path short where it is opened (a list saved as UTF-16 is full of
// them): such entries are left out, in every kind of list.
TEST(playlist_files, entries_holding_a_nul_byte_are_left_out) {
    using namespace std::string_literals;
    EXPECT_EQ(parse_playlist_file("a\0b.wav\nc.wav\n"s, host::playlist_file_kind::m3u, "/m"),
              std::vector<std::string>{"/m/c.wav"});
    EXPECT_EQ(parse_playlist_file("a\0b.wav\nc.wav\n"s, host::playlist_file_kind::m3u8, "/m"),
              std::vector<std::string>{"/m/c.wav"});
    EXPECT_EQ(parse_playlist_file("[playlist]\nFile1=a\0b.wav\nFile2=c.wav\nNumberOfEntries=2\n"s,
                                  host::playlist_file_kind::pls, "/m"),
              std::vector<std::string>{"/m/c.wav"});
}

}  // namespace
}  // namespace pelorine::player
