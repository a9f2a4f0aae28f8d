// Titles an item keeps: reused only while the script that made them is the one asked for, a
// playlist's titles formatted in one walk, and tag names found whatever their letter case.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "player/embedded/media_track.h"
#include "player/embedded/track_info.h"
#include "player/titleformat/host_script.h"
#include "player/titleformat/info_track.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace pelorine::player {
namespace {

// Asks for a compiler on each call, so scripts made from the same text come from separate
// compilations. The tests use this to show that a kept title is found again through a newly
// compiled script.
host::titleformat_object_ptr compiled(const char* text) {
    auto compiler = host::make_service<titleformat_compiler_service>();
    host::titleformat_object_ptr script;
    compiler->compile(script, text);
    return script;
}

// The text starts out non-empty, so a title that is appended, or never written, fails the
// comparison. This matters most where the expected title is empty.
std::string title_of(const host::track_ptr& track, const host::titleformat_object_ptr& script) {
    std::string out = "left over";
    EXPECT_TRUE(track->format_title(nullptr, out, script, nullptr));
    return out;
}

TEST(track_title, follows_the_script_asked_for_and_reuses_only_its_own) {
    test_support::temp_dir dir;
    const std::string path = std::filesystem::path(dir / "a.wav").string();
    test_support::write_wav(path, 0.5, 8000, 1);
    test_support::tag_wav(path, {{"title", "Blue in Green"}, {"artist", "Miles Davis"}});

    const auto title_script = compiled("%title%");
    // Made after a compilation: the item formats its title with that script as it is made.
    const host::track_ptr track = make_track("file://" + path, path, read_track_info(path));
    EXPECT_EQ(script_of(compiled("%title%")), script_of(title_script));  // the same text, the same script

    struct step {
        const char* script;
        const char* title;
    };
    // The order matters. %title% twice in a row allows reuse, the artist script must then push the
    // kept title aside, and the return to %title% must not give the artist's text. The file has no
    // album, so the bracketed part yields nothing, and the last two rows look up the artist under
    // other letter cases.
    const step steps[] = {
        {"%title%", "Blue in Green"},
        {"%title%", "Blue in Green"},
        {"%artist% - %title%", "Miles Davis - Blue in Green"},
        {"%title%", "Blue in Green"},
        {"[%album%]", ""},
        {"$upper(%ARTIST%)", "MILES DAVIS"},
        {"%Artist%", "Miles Davis"},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.script);
        const auto script = compiled(s.script);
        EXPECT_EQ(title_of(track, script), s.title);
        EXPECT_EQ(title_of(track, script), s.title);  // the kept title, the same text
    }
    std::string none;
    // Without a script there is nothing to format, and the call says so by returning false.
    EXPECT_FALSE(track->format_title(nullptr, none, nullptr, nullptr));
}

TEST(track_title, many_threads_format_one_item_with_two_scripts) {
    test_support::temp_dir dir;
    const std::string path = std::filesystem::path(dir / "a.wav").string();
    test_support::write_wav(path, 0.5, 8000, 1);
    test_support::tag_wav(path, {{"title", "So What"}, {"artist", "Miles Davis"}});
    const host::track_ptr track = make_track("file://" + path, path, read_track_info(path));
    const auto a = compiled("%title%");
    const auto b = compiled("%artist%");
    std::vector<std::thread> threads;
    // One counter for each thread: a thread touches only its own element, so counting needs no
    // lock, and the totals are read after the joins.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Neighbouring threads start on different scripts and each one alternates. At
                // equal i, four of the eight ask for the title and four for the artist, which
                // keeps both scripts competing for the one item.
                const bool first = (i + t) % 2 == 0;
                // Empty on each pass, so a call that writes nothing counts as wrong instead of
                // passing on the previous text.
                std::string out;
                track->format_title(nullptr, out, first ? a : b, nullptr);
                if (out != (first ? "So What" : "Miles Davis")) ++wrong[t];
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// Collects a walk's titles in the order the callback receives them. Each view is copied into a
// string, so the result does not depend on how long the viewed text lives.
std::vector<std::string> walked(const std::vector<host::track_ptr>& items, const host::titleformat_object_ptr& script) {
    std::vector<std::string> out;
    format_titles(items, script, [&](std::string_view title) { out.emplace_back(title); });
    return out;
}

TEST(track_title, a_walk_gives_each_item_its_title_in_order_whatever_made_it) {
    test_support::temp_dir dir;
    std::vector<host::track_ptr> tracks;
    for (const char* title : {"So What", "Freddie Freeloader"}) {
        const std::string path = std::filesystem::path(dir / (std::string(title) + ".wav")).string();
        test_support::write_wav(path, 0.1, 8000, 1);
        test_support::tag_wav(path, {{"title", title}, {"artist", "Miles Davis"}});
        tracks.push_back(make_track("file://" + path, path, read_track_info(path)));
    }
    host::file_info foreign_info;
    foreign_info.meta_add("title", "Blue in Green");
    foreign_info.meta_add("artist", "Bill Evans");
    // Built directly as an info_track, not through make_track, so the walk meets an item of
    // another class between its own. Its tags differ from the other items', which makes a mixed-up
    // title visible.
    const host::track_ptr foreign = host::make_service<info_track>("file:///elsewhere/b.flac", "", foreign_info);
    // Repeated items (an .m3u naming one file twice), an item another player made, and a missing one.
    const std::vector<host::track_ptr> items{tracks[0], tracks[1], tracks[0], foreign, nullptr, tracks[1]};

    // Holds one title for each item, with an empty string in the null item's place, so that later
    // titles keep their positions.
    struct row {
        const char* script;
        std::vector<std::string> titles;
    };
    // The first script comes back as the third row: after the artist walk, the items must give
    // plain titles again.
    const row rows[] = {
        {"%title%", {"So What", "Freddie Freeloader", "So What", "Blue in Green", "", "Freddie Freeloader"}},
        {"%artist% - %title%",
         {"Miles Davis - So What", "Miles Davis - Freddie Freeloader", "Miles Davis - So What",
          "Bill Evans - Blue in Green", "", "Miles Davis - Freddie Freeloader"}},
        {"%title%", {"So What", "Freddie Freeloader", "So What", "Blue in Green", "", "Freddie Freeloader"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        const auto script = compiled(r.script);
        EXPECT_EQ(walked(items, script), r.titles);
        EXPECT_EQ(walked(items, script), r.titles);          // the kept titles
        EXPECT_EQ(title_of(items[1], script), r.titles[1]);  // one item asked alone agrees
    }
    // The callback still runs once for each item, so six items give six empty strings and not an
    // empty list.
    EXPECT_EQ(walked(items, nullptr), std::vector<std::string>(items.size()));  // no script: empty titles
}

TEST(track_title, walks_and_single_items_formatted_on_many_threads_at_once_agree) {
    test_support::temp_dir dir;
    const std::string path = std::filesystem::path(dir / "a.wav").string();
    test_support::write_wav(path, 0.1, 8000, 1);
    test_support::tag_wav(path, {{"title", "So What"}, {"artist", "Miles Davis"}});
    const host::track_ptr track = make_track("file://" + path, path, read_track_info(path));
    // Fifty references to one track, so a single walk asks the same item again and again while
    // other threads do so too.
    const std::vector<host::track_ptr> items(50, track);
    const auto a = compiled("%title%");
    const auto b = compiled("%artist%");
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Even threads walk and odd ones ask for a single title. At equal i the two groups
                // want different scripts: with i = 0, threads 0 and 2 want the title, 1 and 3 the
                // artist.
                const bool first = (i + t) % 2 == 0;
                const std::string want = first ? "So What" : "Miles Davis";
                if (t % 2 == 0) {
                    // Each mismatch adds one, as the comparison's bool converts to 0 or 1.
                    for (const auto& title : walked(items, first ? a : b)) wrong[t] += title != want;
                } else {
                    wrong[t] += title_of(track, first ? a : b) != want;
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(track_title, the_native_path_is_the_one_given_whether_or_not_the_location_spells_it) {
    struct row {
        const char* location;
        const char* native;
    };
    // The rows cover a location that contains the path as it is, one that escapes a space, one
    // that names a host, and one that points elsewhere. In the last, the native path cannot be
    // worked out from the location, so it has to be kept separately.
    const row rows[] = {
        {"file:///music/a.wav", "/music/a.wav"},       {"/music/a.wav", "/music/a.wav"},
        {"file:///music/a%20b.wav", "/music/a b.wav"}, {"file://localhost/music/a.wav", "/music/a.wav"},
        {"file:///music/a.wav", "/other/a.wav"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.location);
        const host::track_ptr t = make_track(r.location, r.native, {});
        // The location must also come back unchanged, with "%20" still escaped.
        EXPECT_EQ(t->get_location().path, r.location);
        EXPECT_EQ(as_media_track(t)->native_path(), r.native);
    }
}

TEST(file_info_names, match_whatever_their_letter_case) {
    host::file_info info;
    info.meta_add("ARTIST", "A");
    info.meta_add("Artist", "B");  // the same tag: a second value
    info.meta_set("title", "T");
    info.meta_set("TITLE", "U");  // replaces
    info.info_set("BitRate", "320");
    info.info_set("bitrate", "256");
    // A null first value together with a count of 0 stands for a tag that must not be found.
    struct lookup {
        const char* name;
        const char* first;
        std::size_t values;
    };
    // Only letter case is ignored: "artist " with its trailing space matches nothing, and neither
    // does an empty name.
    for (const lookup& l : {lookup{"artist", "A", 2}, lookup{"ARTIST", "A", 2}, lookup{"aRtIsT", "A", 2},
                            lookup{"title", "U", 1}, lookup{"Title", "U", 1}, lookup{"album", nullptr, 0},
                            lookup{"artist ", nullptr, 0}, lookup{"", nullptr, 0}}) {
        SCOPED_TRACE(l.name);
        const auto* values = info.meta_get(l.name);
        EXPECT_EQ(values ? values->size() : 0u, l.values);
        const char* first = info.meta_get_first(l.name);
        EXPECT_EQ(first ? std::string(first) : "<none>", l.first ? std::string(l.first) : "<none>");
    }
    EXPECT_STREQ(info.info_get("BITRATE"), "256");
    // Four calls leave two tags, since names differing only in case fall together. The assertion
    // also guards the index below.
    ASSERT_EQ(info.meta().size(), 2u);
    EXPECT_EQ(info.meta()[0].name, "ARTIST");  // names keep the case they were added with
    // Removal ignores case too and takes both values with it, leaving the title alone.
    info.meta_remove("Artist");
    EXPECT_EQ(info.meta_get("artist"), nullptr);
    EXPECT_EQ(info.meta().size(), 1u);
}

}  // namespace
}  // namespace pelorine::player
