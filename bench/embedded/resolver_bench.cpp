// 10,000 tagged files through the location resolver: a folder tree walked, sorted and every file's
// tags and audio properties read, on one thread and on one thread per core.

#include <benchmark/benchmark.h>

#include <memory>

#include "host/service.h"
#include "player/embedded/resolver.h"
#include "tests/embedded/embedded_testkit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace {

constexpr int folders = 100;
constexpr int files_per_folder = 100;

// The static is initialised on the first call, which comes before the timed loop, so making the
// files is in no figure. File 7 of folder 3 becomes "Artist 3/7 Song.wav" with track number 8.
const test_support::temp_dir& library() {
    static const auto dir = [] {
        auto d = std::make_unique<test_support::temp_dir>("media-bench");
        for (int f = 0; f < folders; ++f)
            for (int i = 0; i < files_per_folder; ++i) {
                auto path = *d / ("Artist " + std::to_string(f) + "/" + std::to_string(i) + " Song.wav");
                test_support::write_wav(path, 0.01);
                test_support::tag_wav(path, {{"title", "Song " + std::to_string(i)},
                                             {"artist", "Artist " + std::to_string(f)},
                                             {"album", "Album " + std::to_string(f)},
                                             {"tracknumber", std::to_string(i + 1)},
                                             {"date", "1999"},
                                             {"genre", "Jazz"}});
            }
        return d;
    }();
    return *dir;
}

void resolve_library(benchmark::State& state) {
    const auto& dir = library();
    host::service_impl_single_t<pelorine::player::location_resolver_service> resolver(
        static_cast<unsigned>(state.range(0)));
    std::size_t items = 0;
    for (auto _ : state) {
        // A fresh vector each pass keeps the count from adding up over passes; after the loop,
        // items holds that of the last one.
        std::vector<host::track_ptr> out;
        resolver.process_locations({"file://" + dir.path().string()}, out, true, nullptr, nullptr, nullptr);
        items = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    if (items != static_cast<std::size_t>(folders * files_per_folder)) state.SkipWithError("wrong item count");
    state.counters["files"] = static_cast<double>(items);
    // This is the argument as given, so the run with one thread per core shows 0.
    state.counters["threads"] = static_cast<double>(state.range(0));
}
// Argument: tag-reading threads (1: none besides the caller; 0: one per core, at most 8).
BENCHMARK(resolve_library)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
