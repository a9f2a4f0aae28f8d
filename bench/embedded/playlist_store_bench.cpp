// A 65,535-item playlist saved to and loaded from a real SQLite file (WAL mode, as the host keeps
// its profile), each in one transaction.

#include <benchmark/benchmark.h>

#include "player/embedded/media_track.h"
#include "player/embedded/playlist_store.h"
#include "tests/embedded/embedded_testkit.h"
#include "tests/fakes/fake_host.h"
#include "tests/support/temp_dir.h"

namespace {

// Both benchmarks build the same generated playlist and run against a database in a temporary
// directory. One stores the items over and over under a single playlist id, the other stores them
// once and then times reading them back. Set-up stays outside the timed loops, and each benchmark
// checks its outcome after its loop, so a failed run is reported as an error.
constexpr std::size_t items_count = 65535;

// Derives the tags from the index, so that values repeat as in a collection: item 1234 gets artist
// 12, album 123 and track 5.
std::vector<host::track_ptr> make_items() {
    std::vector<host::track_ptr> items;
    items.reserve(items_count);
    for (std::size_t i = 0; i < items_count; ++i) {
        pelorine::player::track_info info;
        info.info.meta_add("title", "Song " + std::to_string(i));
        info.info.meta_add("artist", "Artist " + std::to_string(i / 100));
        info.info.meta_add("album", "Album " + std::to_string(i / 10));
        info.info.meta_add("tracknumber", std::to_string(i % 10 + 1));
        info.info.info_set("codec", "FLAC");
        info.info.info_set("bitrate", "912");
        info.info.info_set("samplerate", "44100");
        info.info.info_set("channels", "2");
        info.info.set_length(240.5);
        info.file_size = 30'000'000;
        auto path = "/home/ann/Music/Artist " + std::to_string(i / 100) + "/Album " + std::to_string(i / 10) + "/" +
                    std::to_string(i) + " Song.flac";
        items.push_back(pelorine::player::make_track("file://" + path, path, std::move(info)));
    }
    return items;
}

// From the second pass on, each save replaces a full list, where the first one filled an empty
// playlist.
void save_playlist(benchmark::State& state) {
    fakes::fake_host host;
    test_support::temp_dir dir;
    embedded_testkit::database db(dir / "profile.sqlite");
    pelorine::player::playlist_store store(db.get());
    auto id = *store.add_playlist(0, "Big");
    auto items = make_items();
    for (auto _ : state) store.replace_items(id, items);
    // Any line the fake host has collected by now fails the run, with the first as its message.
    if (!host.lines().empty()) state.SkipWithError(host.lines().front().c_str());
    state.counters["items"] = static_cast<double>(items.size());
}
BENCHMARK(save_playlist)->Unit(benchmark::kMillisecond)->UseRealTime();

// Destroying the loaded lists at the end of a pass counts in its time.
void load_playlist(benchmark::State& state) {
    fakes::fake_host host;
    test_support::temp_dir dir;
    embedded_testkit::database db(dir / "profile.sqlite");
    pelorine::player::playlist_store store(db.get());
    store.replace_items(*store.add_playlist(0, "Big"), make_items());
    std::size_t loaded = 0;
    for (auto _ : state) {
        auto lists = store.load();
        // An empty result counts as 0 items, so it fails the check below instead of reading a
        // missing first list.
        loaded = lists.empty() ? 0 : lists.front().items.size();
        benchmark::DoNotOptimize(lists.data());
    }
    if (loaded != items_count) state.SkipWithError("wrong item count");
    state.counters["items"] = static_cast<double>(loaded);
}
BENCHMARK(load_playlist)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
