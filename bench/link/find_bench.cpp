// Directory enumeration at the size of a large music collection: 100,000 files in 5,000 folders,
// walked the way the music folder scan walks it, against `find` over the same tree.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/helpers.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int top_folders = 50;
constexpr int folders_per_top = 100;
constexpr int files_per_folder = 20;

/// The tree, made once for the whole run and removed at exit.
class music_tree {
public:
    music_tree() {
        for (int a = 0; a < top_folders; ++a)
            for (int b = 0; b < folders_per_top; ++b) {
                fs::path dir = root() / ("Artist " + std::to_string(a)) / ("Album " + std::to_string(b));
                fs::create_directories(dir);
                for (int f = 0; f < files_per_folder; ++f)
                    std::ofstream(dir / ("Track " + std::to_string(f) + ".flac")) << "x";
            }
    }
    const fs::path& root() const { return dir_.path(); }

private:
    test_support::temp_dir dir_{"find-bench"};
};

const music_tree& tree() {
    static const music_tree t;
    return t;
}

/// Files below search_path ("dir\"), visiting directories depth first, one enumeration per level.
std::size_t walk(const std::string& search_path) {
    auto find = host::uFindFirstFile((search_path + "*.*").c_str());
    if (!find) return 0;
    std::size_t files = 0;
    do {
        const char* name = find->file_name();
        if (find->attributes() & host::FILE_ATTRIBUTE_DIRECTORY) {
            if (name[0] != '.') files += walk(search_path + name + "\\");
        } else {
            ++files;
        }
    } while (find->find_next());
    return files;
}

void BM_find_first_file_walk(benchmark::State& state) {
    std::string root = tree().root().string() + "\\";
    for (auto _ : state) {
        std::size_t files = walk(root);
        if (files != std::size_t{top_folders} * folders_per_top * files_per_folder)
            state.SkipWithError("wrong file count");
        benchmark::DoNotOptimize(files);
    }
    state.counters["files"] = static_cast<double>(top_folders * folders_per_top * files_per_folder);
}
BENCHMARK(BM_find_first_file_walk)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The same tree listed by find, for comparison (includes starting one process).
void BM_find_command(benchmark::State& state) {
    std::string command = "find '" + tree().root().string() + "' -printf '%f\\n' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
}
BENCHMARK(BM_find_command)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
