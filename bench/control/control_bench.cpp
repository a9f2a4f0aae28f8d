// The player control over fake host services: what the control itself costs per operation, with
// the fakes' request log switched off.

#include <benchmark/benchmark.h>

#include <string>

#include "control/foobar_control.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fake_player_services.h"

namespace {

struct bench_rig {
    fakes::fake_player player;
    fakes::fake_host host;
    pelorine::foobar_control control;

    explicit bench_rig(std::size_t items) {
        player.register_all(host);
        player.log.enabled = false;
        player.playlists.add_playlist("big");
        player.playlists.active = 0;
        auto& list = player.playlists.lists[0].items;
        list.reserve(items);
        for (std::size_t i = 0; i < items; ++i) list.push_back(&player.add_track("track " + std::to_string(i)));
        control.set_title_format("$if2(%artist% - %title%, %_filename_ext%)");
    }
};

// The largest playlist the phone accepts: one bulk read and one compilation per call.
void titles_of_a_full_playlist(benchmark::State& state) {
    bench_rig r(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto titles = r.control.get_playlist_titles();
        benchmark::DoNotOptimize(titles.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(titles_of_a_full_playlist)->Arg(1000)->Arg(65535)->Unit(benchmark::kMillisecond);

// A typical command: one service lookup and one call.
void next_track(benchmark::State& state) {
    bench_rig r(0);
    for (auto _ : state) r.control.next_track(true);
}
BENCHMARK(next_track);

// Selecting an order walks the host's list, asking its size before each comparison.
void set_shuffle(benchmark::State& state) {
    bench_rig r(0);
    for (auto _ : state) r.control.set_shuffle(true);
}
BENCHMARK(set_shuffle);

}  // namespace
