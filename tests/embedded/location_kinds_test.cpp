// What a file is, decided in one place: one table of names and what they are, through the
// classifier, the embedded player's location resolver and the remote players' folder listing.
// A name the browser lists as audio is a name every back end adds.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "host/locations.h"
#include "player/external/audio_files.h"
#include "tests/embedded/embedded_testkit.h"
#include "tests/support/temp_dir.h"

namespace {

enum class kind { audio, playlist, other };

struct name_kind {
    const char* name;
    kind what;
};

const name_kind names[] = {
    {"a.mp3", kind::audio},  {"b.FLAC", kind::audio},   {"c.ogg", kind::audio},      {"d.oga", kind::audio},
    {"e.opus", kind::audio}, {"f.wav", kind::audio},    {"g.m4a", kind::audio},      {"h.mp4", kind::audio},
    {"i.aac", kind::audio},  {"j.wma", kind::audio},    {"k.ape", kind::audio},      {"l.wv", kind::audio},
    {"m.mpc", kind::audio},  {"n.aiff", kind::audio},   {"o.aif", kind::audio},      {"p.mka", kind::audio},
    {"q.dsf", kind::audio},  {"r.m3u", kind::playlist}, {"s.M3U8", kind::playlist},  {"t.pls", kind::playlist},
    {"u.txt", kind::other},  {"v.jpg", kind::other},    {"w.cue", kind::other},      {"x.alac", kind::other},
    {"mp3", kind::other},    {".wav", kind::other},     {"y.wav.part", kind::other},
};

TEST(location_kinds, one_table_through_the_classifier_the_resolver_and_the_remote_listing) {
    test_support::temp_dir dir{"kinds"};
    std::set<std::string> audio;
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        dir.file(std::string("music/") + n.name);
        EXPECT_EQ(host::is_audio_file_name(n.name), n.what == kind::audio);
        EXPECT_EQ(host::playlist_kind_of(n.name) != host::playlist_file_kind::none, n.what == kind::playlist);
        EXPECT_EQ(pelorine::player::external::is_audio_name(n.name), n.what == kind::audio);
        if (n.what == kind::audio) audio.insert(dir / (std::string("music/") + n.name));
    }

    // The remote players' listing of the folder: its audio files, and only those.
    auto listed = pelorine::player::external::audio_files_under(dir / "music");
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), audio);

    // The embedded player's resolver, unfiltered so that files without audio in them count by
    // their names: the same files. (The empty playlist files give nothing.)
    embedded_testkit::media_host h(dir / "profile.sqlite");
    std::vector<host::track_ptr> items;
    ASSERT_TRUE(h.resolver->process_locations({"file://" + dir / "music"}, items, false, nullptr, nullptr, nullptr));
    std::set<std::string> resolved;
    for (const auto& t : items) resolved.insert(t->get_location().path.substr(std::string_view("file://").size()));
    EXPECT_EQ(resolved, audio);
}

}  // namespace
