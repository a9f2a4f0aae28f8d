// "PLST" for a full playlist of 65,535 entries, from process_command to the bytes handed to the
// link. The control hands out typical titles (artist, title, some non-ASCII letters); the link
// counts the bytes without keeping them. Reports the reply size and the process's peak memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>

#include "protocol/command_table.h"
#include "protocol/remote_protocol.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/memory_connection.h"
#include "tests/fakes/recording_control.h"

namespace {

std::vector<std::string> typical_titles(std::size_t count) {
    static const char* artists[] = {"Miles Davis",     "Bj\xC3\xB6rk",
                                    "The Beatles",     "Sigur R\xC3\xB3s",
                                    "Ennio Morricone", "\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80"};
    static const char* words[] = {"Blue", "Night", "Song", "Caf\xC3\xA9", "Return", "Of", "The", "Light"};
    std::vector<std::string> titles;
    titles.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string t = artists[i % 6];
        t += " - ";
        t += words[i % 8];
        t += ' ';
        t += words[(i / 8) % 8];
        t += " (Take " + std::to_string(i % 13) + ")\n";
        titles.push_back(std::move(t));
    }
    return titles;
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void playlist_upload_65535(benchmark::State& state) {
    fakes::fake_host host;
    fakes::recording_control player;
    player.recording = false;
    player.titles = typical_titles(65535);
    player.playlist_size = 65535;
    player.playing_index = 1234;
    auto owned = std::make_unique<fakes::memory_connection>();
    auto* link = owned.get();
    link->keep_output(false);
    pelorine::remote_protocol protocol(std::move(owned), player);
    const std::uint32_t code = pelorine::command_code("PLST");

    for (auto _ : state) protocol.process_command(code);

    const double reply_bytes = static_cast<double>(link->bytes_written()) / static_cast<double>(state.iterations());
    state.counters["reply_bytes"] = reply_bytes;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(link->bytes_written()));
}
BENCHMARK(playlist_upload_65535)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
