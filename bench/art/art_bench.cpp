// A track's picture the first time (read from the file, decoded, sized for the page) and from the
// cache, beside a read of the same file's tags, for the kinds of picture that cost differently.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "player/art/art_cache.h"
#include "player/embedded/track_info.h"
#include "tests/support/art_files.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace art = pelorine::player::art;

/// The tracks: 0 a FLAC with a 1500 x 1500 JPEG inside (sized down), 1 a FLAC with a 300 x 300 one
/// (sent as it is), 2 a FLAC without one and a 2000 x 2000 PNG beside it (sized down).
const test_support::temp_dir& tracks() {
    static const auto dir = [] {
        auto d = std::make_unique<test_support::temp_dir>("art-bench");
        test_support::write_audio_with_picture(*d / "large/t.flac", test_support::jpeg_picture(1500, 1500, 0x3366aa),
                                               5);
        test_support::write_audio_with_picture(*d / "small/t.flac", test_support::jpeg_picture(300, 300, 0x3366aa), 5);
        test_support::write_audio(*d / "beside/t.flac", 5);
        test_support::write_file(*d / "beside/cover.png", test_support::png_picture(2000, 2000, 0xaa6633));
        return d;
    }();
    return *dir;
}

std::string track(int kind) {
    static const char* names[] = {"large/t.flac", "small/t.flac", "beside/t.flac"};
    return tracks() / names[kind];
}

void check(const art::art_answer& a) {
    if (a.what != art::art_answer::outcome::found) throw std::runtime_error("no picture");
}

// A fresh cache each time: the worker reads, decodes and sizes the picture.
void BM_FirstPicture(benchmark::State& state) {
    const auto path = track(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        art::art_cache cache;
        check(art::fetch_and_wait(cache, {"", path}, 30s));
    }
}
BENCHMARK(BM_FirstPicture)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same picture again: a look at the file's identity (and its folder's) and the kept bytes.
void BM_CachedPicture(benchmark::State& state) {
    const auto path = track(static_cast<int>(state.range(0)));
    art::art_cache cache;
    check(art::fetch_and_wait(cache, {"", path}, 30s));
    for (auto _ : state) check(art::fetch_and_wait(cache, {"", path}, 30s));
}
BENCHMARK(BM_CachedPicture)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// What the player already pays for the same file when it is added: its tags and audio properties.
void BM_ReadTags(benchmark::State& state) {
    const auto path = track(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(pelorine::player::read_track_info(path));
}
BENCHMARK(BM_ReadTags)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
