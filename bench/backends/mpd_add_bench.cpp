// The phone's LADD of a folder of distinct files with --player mpd and a real mpd, beside MPD's
// own add of the same folder, in one loop (floor and measure interleaved; min and median):
// - `mpc add FOLDER` (a whole process, as a user runs it) and a bare `add` round trip, and `mpc add`
//   followed by `mpc playlist` (the add and a read of what it added, which the host must do too);
// - LADD + PLEN until PLEN answers with the folder's count, and the same with an empty folder
//   (the link's share: the argument's closing gap and the reader's rest), so that LADD's own cost
//   is the difference;
// - a CHCK sent 110 ms into the LADD, beside the same into the empty LADD and an idle CHCK;
// - the back end alone in this process: the add until its length is shown (what PLEN answers),
//   until every song's tags are in the mirror, and the worst wait of a task posted to the main
//   loop every millisecond meanwhile.
// Usage: build/bin/mpd_add_bench [--files N] [--runs N] [--values]
// --values adds one line a figure, "values NAME MS MS ...", every run's value in run order (what
// bench/rows.d/mpd.py reads).

#include <mpd/client.h>
#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "player/mpd/mpd_client.h"
#include "tests/backends/mpd_server.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/wav_file.h"
#include "tools/phone/phone_replies.h"

namespace {

using namespace std::chrono;
using steady = steady_clock;

struct figures {
    std::vector<double> v;
    void add(double ms) { v.push_back(ms); }
    double min() const { return *std::min_element(v.begin(), v.end()); }
    double median() const {
        auto s = v;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
};

double since(steady::time_point t) { return duration<double, std::milli>(steady::now() - t).count(); }

/// Writes `command` and reads replies until the one of `kind` is whole; its bytes.
e2e::bytes exchange(phone::phone_link& phone, const e2e::bytes& command, phone::reply_kind kind) {
    std::string error;
    auto reply = e2e::round_trip(phone, command, kind, error, seconds(120));
    if (!reply) throw std::runtime_error("no reply: " + error);
    return *reply;
}

int plen(phone::phone_link& phone) {
    auto n = phone::decode_length(exchange(phone, e2e::bytes_of("PLEN"), phone::reply_kind::length));
    return n.value_or(-1);
}

/// One add of the folder through the MPD back end's client on a loop of this thread.
void backend_add(const std::string& socket, const std::string& music, int files, figures& landed, figures& whole,
                 figures& worst) {
    pelorine::player::event_loop loop;
    pelorine::player::console out(-1);
    pelorine::player::mpd::settings s;
    s.address.host = socket;
    s.music_directory = music;
    pelorine::player::mpd::client c(loop, out, s);
    c.start();
    if (!loop.run_until([&] { return c.connected(); })) throw std::runtime_error("back end: no connection");
    double wait = 0;
    bool done = false, counted = false;
    std::function<void()> probe;
    auto posted = steady::now();
    probe = [&] {
        wait = std::max(wait, since(posted));
        if (done) return;
        loop.add_timer(milliseconds(1), [&] {
            posted = steady::now();
            loop.post(probe);
        });
    };
    auto t = steady::now();
    c.run(
        "adding Big", [](mpd_connection* conn) { return mpd_run_add(conn, "Big"); },
        [&](bool) {
            landed.add(since(t));
            counted = c.queue_length() == static_cast<std::size_t>(files);
        });
    loop.post(probe);
    c.settle();  // every song's tags in the mirror
    whole.add(since(t));
    done = true;
    if (!counted) throw std::runtime_error("back end: the length after the add");
    if (c.state().queue.size() != static_cast<std::size_t>(files)) throw std::runtime_error("back end: queue length");
    worst.add(wait);
    c.close();
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    int files = 20000, runs = 7;
    bool values = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--values")) {
            values = true;
        } else if (i + 1 < argc && !std::strcmp(argv[i], "--files")) {
            files = std::max(1, std::atoi(argv[++i]));
        } else if (i + 1 < argc && !std::strcmp(argv[i], "--runs")) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--files N] [--runs N] [--values]\n", argv[0]);
            return 2;
        }
    }
    try {
        e2e::rig r;
        auto big = r.music / "Big";
        std::filesystem::create_directories(big);
        std::filesystem::create_directories(r.music / "Empty");
        auto first = big / "f00000.wav";
        test_support::write_wav(first, 0.01);
        test_support::tag_wav_id3(first, {{"ARTIST", "Artist"}, {"TITLE", "Title"}, {"ALBUM", "Album"}});
        for (int i = 1; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%05d.wav", i);
            std::filesystem::copy_file(first, big / name);
        }
        backends::mpd_server mpd(r.dir.path() / "mpd", r.music);
        if (!mpd.start()) throw std::runtime_error("mpd did not start:\n" + mpd.log());
        // start() waits for MPD's first update a bounded time, which a loaded machine can pass
        // with thousands of files: the runs begin once the database holds all of them.
        for (auto until = steady::now() + seconds(300);;) {
            auto stats = mpd.mpc({"stats"});
            auto at = stats.find("Songs:");
            if (at != std::string::npos && std::atoi(stats.c_str() + at + 6) == files) break;
            if (steady::now() > until) throw std::runtime_error("MPD's database never held the folder:\n" + stats);
            mpd.mpc({"idle", "database"});
        }

        auto args = r.host_args();
        args.insert(args.end(), {"--player", "mpd", "--mpd", mpd.socket(), "--http", "off"});
        e2e::host_process host(args);
        if (!host.wait_for_line("Activated", seconds(30)) || !r.phone.wait_for_peer(seconds(30))) {
            std::string all;
            for (auto& l : host.lines()) all += l + "\n";
            throw std::runtime_error("the host did not connect:\n" + all);
        }
        if (!host.wait_for_line("Connected to MPD at " + mpd.socket() + " (music directory " + r.music.string() + ")",
                                seconds(30)))
            throw std::runtime_error("the host did not reach MPD");

        // MPD closes a client that says nothing for a minute: one connection per run.
        mpd_connection* direct = nullptr;
        auto clear = [&] {
            mpd_run_clear(direct);
            // The host has seen the clear once PLEN says so.
            for (int i = 0; i < 1000 && plen(r.phone) != 0; ++i) std::this_thread::sleep_for(milliseconds(1));
        };
        auto ladd = e2e::with_string("LADD", e2e::phone_path(r.music, {"Big"}));
        // The same exchange with a folder that adds nothing: the link's share of the figures (the
        // argument's end is its 100 ms gap, then the reader's rest).
        auto ladd_empty = e2e::with_string("LADD", e2e::phone_path(r.music, {"Empty"}));
        auto plen_bytes = e2e::bytes_of("PLEN");

        figures mpc_add, mpc_add_list, bare_add, ladd_plen, chck_plen, chck_during, chck_after_chck, chck_idle, landed,
            whole, loop_worst;
        for (int run = 0; run < runs; ++run) {
            if (direct) mpd_connection_free(direct);
            direct = mpd_connection_new(mpd.socket().c_str(), 0, 30000);
            if (!direct || mpd_connection_get_error(direct) != MPD_ERROR_SUCCESS) throw std::runtime_error("no mpd");
            clear();
            auto t = steady::now();
            mpd.mpc({"add", "Big"});
            mpc_add.add(since(t));
            clear();
            t = steady::now();
            mpd.mpc({"add", "Big"});
            mpd.mpc({"playlist", "-f", "%artist% - %title%"});
            mpc_add_list.add(since(t));
            clear();
            t = steady::now();
            if (!mpd_run_add(direct, "Big")) throw std::runtime_error("add");
            bare_add.add(since(t));
            clear();

            auto both = ladd;
            both.insert(both.end(), plen_bytes.begin(), plen_bytes.end());
            t = steady::now();
            int n = phone::decode_length(exchange(r.phone, both, phone::reply_kind::length)).value_or(-1);
            ladd_plen.add(since(t));
            if (n != files) throw std::runtime_error("PLEN after LADD: " + std::to_string(n));

            auto floor = ladd_empty;
            floor.insert(floor.end(), plen_bytes.begin(), plen_bytes.end());
            t = steady::now();
            n = phone::decode_length(exchange(r.phone, floor, phone::reply_kind::length)).value_or(-1);
            chck_plen.add(since(t));
            if (n != files) throw std::runtime_error("PLEN after an empty LADD: " + std::to_string(n));

            clear();
            // Past the reader's rest after the last PLEN, so that the LADD is read at once.
            std::this_thread::sleep_for(milliseconds(300));
            if (!r.phone.write_all(ladd)) throw std::runtime_error("write");
            std::this_thread::sleep_for(milliseconds(110));
            t = steady::now();
            exchange(r.phone, e2e::bytes_of("CHCK"), phone::reply_kind::check);
            chck_during.add(since(t));
            for (int i = 0; i < 1000 && plen(r.phone) != files; ++i) std::this_thread::sleep_for(milliseconds(1));
            std::this_thread::sleep_for(milliseconds(150));
            t = steady::now();
            exchange(r.phone, e2e::bytes_of("CHCK"), phone::reply_kind::check);
            chck_idle.add(since(t));
            // The same CHCK 110 ms into a LADD that adds nothing: what the link leaves of the wait.
            std::this_thread::sleep_for(milliseconds(300));
            if (!r.phone.write_all(ladd_empty)) throw std::runtime_error("write");
            std::this_thread::sleep_for(milliseconds(110));
            t = steady::now();
            exchange(r.phone, e2e::bytes_of("CHCK"), phone::reply_kind::check);
            chck_after_chck.add(since(t));

            // The back end alone, in this process: the add from its asking to its landing in the
            // mirror, and the worst wait of a task posted to the loop every millisecond meanwhile.
            clear();
            backend_add(mpd.socket(), r.music.string(), files, landed, whole, loop_worst);
        }
        mpd_connection_free(direct);
        auto row = [](const char* what, const figures& f) {
            std::printf("  %-44s min %8.2f ms  median %8.2f ms\n", what, f.min(), f.median());
        };
        std::printf("--player mpd, a folder of %d distinct files, %d runs:\n", files, runs);
        row("mpc add FOLDER", mpc_add);
        row("add FOLDER (one round trip)", bare_add);
        row("mpc add FOLDER, then mpc playlist (its titles)", mpc_add_list);
        row("LADD + PLEN until PLEN answers", ladd_plen);
        row("LADD of an empty folder + PLEN (the link)", chck_plen);
        std::printf("  %-44s min %8.2f ms  median %8.2f ms  (%.1fx mpc add, median)\n", "LADD's own (difference)",
                    ladd_plen.min() - chck_plen.min(), ladd_plen.median() - chck_plen.median(),
                    (ladd_plen.median() - chck_plen.median()) / mpc_add.median());
        row("CHCK 110 ms into the LADD", chck_during);
        row("CHCK 110 ms into an empty LADD (the link)", chck_after_chck);
        row("back end: add until its length is shown", landed);
        std::printf("  %-44s %.1fx mpc add, %.1fx the bare add (medians)\n", "", landed.median() / mpc_add.median(),
                    landed.median() / bare_add.median());
        row("back end: add until every song is mirrored", whole);
        std::printf("  %-44s %.1fx mpc add, %.2fx mpc add + playlist (medians)\n", "",
                    whole.median() / mpc_add.median(), whole.median() / mpc_add_list.median());
        row("back end: worst loop wait during the add", loop_worst);
        row("CHCK idle", chck_idle);
        if (values) {
            const std::pair<const char*, const figures*> all[] = {{"mpc_add", &mpc_add},
                                                                  {"mpc_add_playlist", &mpc_add_list},
                                                                  {"bare_add", &bare_add},
                                                                  {"ladd_plen", &ladd_plen},
                                                                  {"empty_ladd_plen", &chck_plen},
                                                                  {"chck_during", &chck_during},
                                                                  {"chck_empty", &chck_after_chck},
                                                                  {"chck_idle", &chck_idle},
                                                                  {"length_shown", &landed},
                                                                  {"all_mirrored", &whole},
                                                                  {"loop_worst", &loop_worst}};
            for (const auto& [name, f] : all) {
                std::printf("values %s", name);
                for (double v : f->v) std::printf(" %.3f", v);
                std::printf("\n");
            }
        }
        host.signal(SIGTERM);
        host.wait_exit(seconds(30));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mpd_add_bench: %s\n", e.what());
        return 1;
    }
}
