// Formatting a whole playlist of 65,535 items with one compiled script, as the playlist upload
// does; the target for the default script is under 50 ms per playlist.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "host/services/file_info.h"
#include "player/titleformat/titleformat.h"

namespace {

using namespace pelorine::titleformat;

constexpr std::size_t playlist_size = 65535;
// Each item without artist and title tests the fallback to the file name, the rest the first
// argument.
constexpr const char* default_script = "$if2(%artist% - %title%, %_filename_ext%)";

/// Items shaped like a real library: about ten tags each, every twentieth without artist or title.
struct playlist {
    std::vector<host::file_info> infos;
    std::vector<std::string> paths;
    // Each entry points into infos, so a copied playlist would still refer to the original's
    // elements.
    std::vector<item_context> items;

    playlist() {
        // All three vectors get their full size before the loop, because a later reallocation of
        // infos would leave the stored info pointers dangling.
        infos.resize(playlist_size);
        paths.resize(playlist_size);
        items.resize(playlist_size);
        for (std::size_t i = 0; i < playlist_size; ++i) {
            host::file_info& info = infos[i];
            const std::string n = std::to_string(i);
            // Twelve tracks make an album and ten albums an artist: item 250 gets Artist 2, Album
            // 20, track 11 and a length of 430.
            info.meta_set("album", "Album " + std::to_string(i / 12));
            info.meta_set("date", "1999");
            info.meta_set("genre", "Jazz");
            info.meta_set("tracknumber", std::to_string(i % 12 + 1));
            info.meta_set("totaltracks", "12");
            info.meta_set("discnumber", "1");
            info.meta_set("comment", "ripped");
            // Items 0, 20, 40 and so on get neither tag.
            if (i % 20 != 0) {
                info.meta_set("artist", "Artist " + std::to_string(i / 120));
                info.meta_set("title", "A title of some length " + n);
            }
            info.info_set("codec", "MP3");
            info.info_set("bitrate", "320");
            info.info_set("samplerate", "44100");
            info.info_set("channels", "2");
            info.set_length(180 + i % 300);
            paths[i] = "/music/Artist " + std::to_string(i / 120) + "/Album " + std::to_string(i / 12) + "/" + n +
                       " track.mp3";
            items[i].info = &info;
            items[i].path = paths[i];
            items[i].list_index = i;
            items[i].list_total = playlist_size;
        }
    }
};

const playlist& shared_playlist() {
    // Built on the first call and then shared. The benchmarks call this before their timed loop,
    // so building the playlist stays out of the figures.
    static const playlist p;
    return p;
}

/// Every item into one reused string.
void format_playlist(benchmark::State& state, const char* text) {
    const playlist& p = shared_playlist();
    const auto script = compile(text);
    // Lives outside the loop, so its storage can serve item after item instead of being allocated
    // anew.
    std::string out;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // One iteration covers the whole playlist, so the reported time is per playlist, while
        // SetItemsProcessed turns it into items per second.
        for (const item_context& item : p.items) {
            script->format(item, out);
            bytes += out.size();
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * playlist_size));
    // Using the sum of the lengths keeps the compiler from discarding the formatting as unused
    // work.
    benchmark::DoNotOptimize(bytes);
}

/// Every item into a new string of a list, as the title list of a playlist upload is built.
void format_playlist_into_list(benchmark::State& state) {
    const playlist& p = shared_playlist();
    const auto script = compile(default_script);
    for (auto _ : state) {
        // Created and destroyed inside the iteration, so allocating and freeing the list and its
        // strings is timed too. Reserving avoids regrowth while it fills.
        std::vector<std::string> titles;
        titles.reserve(playlist_size);
        for (const item_context& item : p.items) {
            titles.push_back(script->format(item));
            titles.back() += '\n';
        }
        benchmark::DoNotOptimize(titles.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * playlist_size));
}

void compile_default(benchmark::State& state) {
    // The compiled script is a temporary, so its destruction counts towards each pass.
    for (auto _ : state) benchmark::DoNotOptimize(compile(default_script));
}

BENCHMARK_CAPTURE(format_playlist, default_script, default_script)->Unit(benchmark::kMillisecond);
BENCHMARK(format_playlist_into_list)->Unit(benchmark::kMillisecond);
// Every item has a bitrate of 320, so the comparison with 256 goes the same way throughout.
BENCHMARK_CAPTURE(format_playlist, richer_script,
                  "[%list_index%. ][%album artist% - ]$if(%album%,[%album% ]'['%tracknumber%']' )%title%"
                  " '('%length%')'$ifgreater(%bitrate%,256, HQ,)")
    ->Unit(benchmark::kMillisecond);
// $puts stores the artist under a and $get reads it back, so this covers script variables as well
// as string functions.
BENCHMARK_CAPTURE(format_playlist, string_functions,
                  "$puts(a,$caps(%artist%))$padcut($get(a),20,.) $upper($left(%title%,12)) $replace(%album%,Album,A)")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(compile_default)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
