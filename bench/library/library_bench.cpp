// The music library on a generated library of WAV files tagged as the index reads them (artist,
// album, title, track, genre, date; folders of ten, one artist every ten folders), each figure beside its floor, floor
// and measure interleaved in the same rounds:
// - the first scan (a fresh index) beside the same tag reads on the same threads (target: 1.2x);
// - a start with nothing changed beside `find` over the same tree (target: under 1 s);
// - a search's first 100 results, median and worst over words of the titles (target: 20 ms),
//   with `mpc search` on the same library in a real MPD beside it (--mpd);
// - the resident memory of a real host with the index beside a fresh host without music.
// Exits 1 when a target is missed, except with --quick (sizes too small to judge).
// Usage: build/bin/library_bench [--files N] [--threads N] [--rounds N] [--searches N] [--quick] [--mpd]

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "player/embedded/track_info.h"
#include "player/library/music_library.h"
#include "tests/backends/mpd_server.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace {

using namespace std::chrono;
using steady = steady_clock;
using pelorine::player::library::library_db;
using pelorine::player::library::music_library;

double ms_since(steady::time_point t) { return duration<double, std::milli>(steady::now() - t).count(); }

struct figures {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    double min() const { return *std::min_element(v.begin(), v.end()); }
    double median() const {
        auto s = v;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    double max() const { return *std::max_element(v.begin(), v.end()); }
};

const char* const words[] = {"harbour", "northern", "paper",  "river",  "silver", "morning", "winter", "garden",
                             "echo",    "lantern",  "velvet", "copper", "hollow", "summer",  "ember",  "willow"};

const char* const genres[] = {"Rock", "Jazz", "Folk", "Electronic", "Classical", "Soul"};

std::string title_of(std::size_t i) {
    return std::string(words[i % 16]) + " " + words[(i / 16) % 16] + " " + std::to_string(i);
}

bool audio(std::string_view n) { return n.size() > 4 && n.substr(n.size() - 4) == ".wav"; }

/// Waits for the library to be ready with `files` files; its time in ms.
double until_ready(music_library& lib, std::size_t files, steady::time_point since) {
    for (;;) {
        auto s = lib.status();
        if (s.state == "ready" && s.files == files) return ms_since(since);
        std::this_thread::sleep_for(microseconds(200));
    }
}

long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

bool miss(bool quick, bool missed, int& status) {
    if (missed && !quick) status = 1;
    return missed;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t files = 100000;
    unsigned threads = 0, rounds = 3, searches = 200;
    bool quick = false, with_mpd = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&] { return i + 1 < argc ? std::strtoul(argv[++i], nullptr, 10) : 0ul; };
        if (a == "--files")
            files = value();
        else if (a == "--threads")
            threads = static_cast<unsigned>(value());
        else if (a == "--rounds")
            rounds = static_cast<unsigned>(value());
        else if (a == "--searches")
            searches = static_cast<unsigned>(value());
        else if (a == "--quick")
            quick = true;
        else if (a == "--mpd")
            with_mpd = true;
        else {
            std::fprintf(
                stderr,
                "usage: library_bench [--files N] [--threads N] [--rounds N] [--searches N] [--quick] [--mpd]\n");
            return 2;
        }
    }
    if (quick)
        files = std::min<std::size_t>(files, 2000), rounds = std::min(rounds, 2u), searches = std::min(searches, 50u);
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::signal(SIGPIPE, SIG_IGN);

    test_support::temp_dir dir{"library-bench"};
    const auto music = dir.path() / "music";
    std::vector<std::string> paths;
    paths.reserve(files);
    auto made = steady::now();
    for (std::size_t i = 0; i < files; ++i) {
        auto folder = music / ("Artist " + std::to_string(i / 100)) / ("Album " + std::to_string(i / 10));
        auto file = folder / (std::to_string(i % 10 + 1) + ".wav");
        test_support::write_wav(file, 0.01);
        test_support::tag_wav(file, {{"artist", "Artist " + std::to_string(i / 100)},
                                     {"album", "Album " + std::to_string(i / 10)},
                                     {"title", title_of(i)},
                                     {"genre", genres[(i / 100) % 6]},
                                     {"date", std::to_string(1960 + (i / 10) % 60)},
                                     {"tracknumber", std::to_string(i % 10 + 1)}});
        paths.push_back(file.string());
    }
    std::printf("library of %zu tagged files made in %.1f s; %u reading threads\n", files, ms_since(made) / 1000,
                threads);
    int status = 0;

    // First scan beside the same tag reads, interleaved.
    figures floor_scan, scan;
    const auto db = dir.path() / "library.db";
    for (unsigned r = 0; r < rounds; ++r) {
        auto t = steady::now();
        auto infos = pelorine::player::read_track_infos(paths, threads);
        floor_scan.add(ms_since(t));
        std::filesystem::remove(db);
        std::filesystem::remove(db.string() + "-wal");
        std::filesystem::remove(db.string() + "-shm");
        t = steady::now();
        music_library lib(db, {{}, {}, audio}, threads);
        lib.set_folders({music.string()});
        scan.add(until_ready(lib, files, t));
    }
    auto ratio = scan.median() / floor_scan.median();
    std::printf(
        "first scan:        %9.1f ms median (min %.1f)   floor (tag reads) %9.1f ms median (min %.1f)   "
        "%.2fx  target < 1.2x%s\n",
        scan.median(), scan.min(), floor_scan.median(), floor_scan.min(), ratio,
        miss(quick, ratio >= 1.2, status) ? "  MISSED" : "");

    // A start with nothing changed beside find, interleaved.
    figures unchanged, find;
    std::size_t reads = 1;
    for (unsigned r = 0; r < rounds; ++r) {
        auto t = steady::now();
        test_support::child_process f("/usr/bin/find", {music.string(), "-type", "f"});
        f.wait_exit(seconds(60));
        find.add(ms_since(t));
        t = steady::now();
        music_library lib(db, {{}, {}, audio}, threads);
        lib.set_folders({music.string()});
        unchanged.add(until_ready(lib, files, t));
        reads = lib.status().tag_reads;
    }
    std::printf(
        "unchanged start:   %9.1f ms median (max %.1f, %zu tag reads)   find %9.1f ms median   "
        "target < 1000 ms%s\n",
        unchanged.median(), unchanged.max(), reads, find.median(),
        miss(quick, unchanged.max() >= 1000 || reads != 0, status) ? "  MISSED" : "");

    // Search: the first 100 results of words a user would type.
    figures search;
    {
        music_library lib(db, {{}, {}, audio}, threads);
        lib.set_folders({music.string()});
        until_ready(lib, files, steady::now());
        std::mt19937 random(7);
        for (unsigned i = 0; i < searches; ++i) {
            std::string q = words[random() % 16];
            if (i % 3 == 1) q += std::string(" ") + words[random() % 16];
            if (i % 3 == 2) q = q.substr(0, 3);  // as typed
            auto t = steady::now();
            std::size_t got = 0;
            lib.read([&](library_db& d) { got = d.search(q, 0, 100).rows.size(); });
            search.add(ms_since(t));
            if (got == 0) std::fprintf(stderr, "no result for %s\n", q.c_str());
        }
    }
    std::printf("search, first 100: %9.2f ms median, %.2f ms worst over %u searches   target < 20 ms%s\n",
                search.median(), search.max(), searches, miss(quick, search.max() >= 20, status) ? "  MISSED" : "");

    if (with_mpd) {
        backends::mpd_server mpd(dir.path() / "mpd", music);
        auto t = steady::now();
        if (mpd.start()) {
            std::printf("mpd indexed the library in %.1f s\n", ms_since(t) / 1000);
            figures mpc;
            for (unsigned i = 0; i < std::min(searches, 20u); ++i) {
                t = steady::now();
                mpd.mpc({"search", "any", words[i % 16]});
                mpc.add(ms_since(t));
            }
            std::printf("mpc search:        %9.2f ms median, %.2f ms worst (a process each, all results)\n",
                        mpc.median(), mpc.max());
        } else {
            std::printf("mpd did not start:\n%s\n", mpd.log().c_str());
        }
    }

    // The host's memory with the index, beside a fresh host without music.
    auto host_rss = [&](bool with_music) {
        e2e::rig r;
        auto args = r.host_args(false);
        if (with_music) {
            args.push_back("--set");
            args.push_back("music_directory=" + music.string());
            std::filesystem::create_directories(r.profile);
            std::filesystem::copy_file(db, r.profile / "library.db");
        }
        e2e::host_process host(args);
        host.wait_for(
            [&](auto& lines) {
                for (auto& l : lines)
                    if (l.find("files indexed") != std::string::npos || (!with_music && l.find("Web interface") == 0))
                        return true;
                return false;
            },
            seconds(120));
        std::this_thread::sleep_for(milliseconds(500));
        auto kib = rss_kib(host.pid());
        host.signal(SIGTERM);
        host.wait_exit(seconds(30));
        return kib;
    };
    auto bare = host_rss(false), indexed = host_rss(true);
    std::printf("host memory:       %9.1f MB with the index of %zu tracks, %.1f MB fresh (+%.0f B a track)\n",
                indexed / 1024.0, files, bare / 1024.0, (indexed - bare) * 1024.0 / static_cast<double>(files));
    return status;
}
