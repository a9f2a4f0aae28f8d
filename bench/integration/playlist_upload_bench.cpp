// "PLST" of a full 65,535-entry playlist held by the real embedded player, formatted with the
// default title format: from process_command to the last byte handed to the link. The player
// plays one of the entries in real time meanwhile, as it would while the phone asks.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>

#include "bench/integration/big_playlist.h"

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void playlist_upload_real_player(benchmark::State& state) {
    integration::player_rig rig(false);
    const auto filled = integration_bench::fill_playlist(rig);
    rig.control.play_item(1234);
    const std::uint32_t plst = integration::code_of("PLST");

    // One reply kept and checked, so that the timed ones are known to be whole replies.
    rig.link->clear_output();
    rig.protocol().process_command(plst);
    integration_bench::check_reply(rig.link->output(), integration_bench::full_playlist);
    rig.link->clear_output();
    rig.link->keep_output(false);

    const long rss_before = peak_rss_kib();
    const std::uint64_t written_before = rig.link->bytes_written();
    for (auto _ : state) rig.protocol().process_command(plst);
    const std::uint64_t written = rig.link->bytes_written() - written_before;

    state.counters["entries"] = static_cast<double>(filled.items);
    state.counters["reply_bytes"] = static_cast<double>(written) / static_cast<double>(state.iterations());
    state.counters["fill_s"] = filled.seconds;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - rss_before) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(written));
}
BENCHMARK(playlist_upload_real_player)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
