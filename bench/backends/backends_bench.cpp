// The player back ends through a real host with the component, the phone on a pseudo-terminal:
// - PLST of a 65,535-entry MPD queue, beside `mpc playlist` on the same queue (median of runs);
// - PAUS to MPD: from the command's last byte leaving the phone to another client's `idle`
//   seeing the player change (median, worst);
// - the host's processor time while idle with each back end connected (target: under 1% of a core).
// Usage: build/bin/backends_bench [--queue N] [--runs N] [--samples N] [--idle-seconds S]

#include <mpd/client.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tests/backends/mpd_server.h"
#include "tests/backends/mpris_player.h"
#include "tests/dbus/private_bus.h"
#include "tests/e2e/e2e_support.h"

namespace {

using namespace std::chrono;
using steady = steady_clock;

// Takes its samples by value, so the sort leaves the caller's order alone. With an even count it
// returns the upper of the two middle values: 50 samples give index 25, the 26th smallest. The
// vector must not be empty; main keeps this by raising runs and samples to at least 1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One host process for the length of a scope, on a rig that must outlive it. Measurements can
// start as soon as the constructor returns, since it waits for the host and the phone to be
// connected.
struct host_on {
    e2e::rig& r;
    std::unique_ptr<e2e::host_process> host;

    // `extra` goes after the rig's own arguments. `ready` is matched as a substring of any output
    // line, and an empty one skips that last wait. If a wait throws, ~host_on does not run and
    // only the `host` member is destroyed.
    host_on(e2e::rig& rig, const std::vector<std::string>& extra, const std::string& ready) : r(rig) {
        auto args = r.host_args();
        args.insert(args.end(), extra.begin(), extra.end());
        host = std::make_unique<e2e::host_process>(args);
        if (!host->wait_for_line("Activated", seconds(30)) || !r.phone.wait_for_peer(seconds(30)))
            throw std::runtime_error("the host did not connect");
        if (!ready.empty() && !host->wait_for(
                                  [&](auto& lines) {
                                      for (auto& l : lines)
                                          if (l.find(ready) != std::string::npos) return true;
                                      return false;
                                  },
                                  seconds(30)))
            throw std::runtime_error("the host did not reach its player");
    }
    ~host_on() {
        host->signal(SIGTERM);
        host->wait_exit(seconds(30));
    }

    // The half second beforehand keeps start-up and earlier work out of the figure. The raw counts
    // are divided, so cpu_time() has to count in milliseconds as `elapsed` does: 50 ms used over
    // 10,000 ms gives 0.5. The result is relative to one core.
    double idle_cpu_percent(int seconds_) {
        std::this_thread::sleep_for(milliseconds(500));
        auto cpu = host->cpu_time();
        auto wall = steady::now();
        std::this_thread::sleep_for(seconds(seconds_));
        auto used = host->cpu_time() - cpu;
        auto elapsed = duration_cast<milliseconds>(steady::now() - wall);
        return 100.0 * static_cast<double>(used.count()) / static_cast<double>(elapsed.count());
    }
};

// Replaces MPD's queue with `entries` songs, cycling through the four files main writes: entry 5
// is songs[1], "b.wav". The names are relative to the music directory.
void fill_queue(const std::string& socket, int entries) {
    auto* c = mpd_connection_new(socket.c_str(), 0, 30000);
    if (!c || mpd_connection_get_error(c) != MPD_ERROR_SUCCESS) throw std::runtime_error("cannot reach mpd");
    mpd_run_clear(c);
    const char* songs[] = {"a.wav", "b.wav", "Sub/c.wav", "Sub/d.wav"};
    // All the adds travel as one command list, which avoids a round trip per song. With `false`
    // MPD sends no acknowledgement per command, so the single finish below covers the whole list
    // and reports a failure of any add.
    mpd_command_list_begin(c, false);
    for (int i = 0; i < entries; ++i) mpd_send_add(c, songs[i % 4]);
    mpd_command_list_end(c);
    if (!mpd_response_finish(c))
        throw std::runtime_error(std::string("filling the queue: ") + mpd_connection_get_error_message(c));
    mpd_connection_free(c);
}

}  // namespace

int main(int argc, char** argv) {
    int queue = 65535, runs = 5, samples = 50, idle_seconds = 10;
    // Options are read as flag and value pairs. A flag without a value at the end is ignored, an
    // unknown pair is skipped, and a value that is not a number becomes 0 and is then raised to 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--queue")) queue = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--samples")) samples = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--idle-seconds")) idle_seconds = std::max(1, std::atoi(argv[i + 1]));
    }
    try {
        e2e::rig r;
        std::filesystem::create_directories(r.music / "Sub");
        int n = 0;
        // The files are written and tagged before MPD starts, so that they are there for its first
        // scan; fill_queue can only add songs by name once MPD knows them.
        for (auto name : {"a.wav", "b.wav", "Sub/c.wav", "Sub/d.wav"}) {
            test_support::write_wav(r.music / name, 30);
            test_support::tag_wav_id3(r.music / name,
                                      {{"ARTIST", "Artist"}, {"TITLE", "Title " + std::to_string(++n)}});
        }

        // MPD.
        backends::mpd_server mpd(r.dir.path() / "mpd", r.music);
        if (!mpd.start()) throw std::runtime_error("mpd did not start");
        fill_queue(mpd.socket(), queue);
        {
            // The queue is already full when the host connects. This scope ends before mpd.stop(),
            // so the host is shut down while its MPD is still running.
            host_on h(r, {"--player", "mpd", "--mpd", mpd.socket()}, "Connected to MPD");
            std::vector<double> plst, mpc;
            for (int i = 0; i < runs; ++i) {
                std::string error;
                auto began = steady::now();
                auto reply =
                    e2e::round_trip(r.phone, e2e::bytes_of("PLST"), phone::reply_kind::playlist, error, seconds(120));
                if (!reply) throw std::runtime_error("PLST: " + error);
                plst.push_back(duration<double, std::milli>(steady::now() - began).count());
                // The two listings alternate within each run, so that a change in machine load
                // affects both medians.
                began = steady::now();
                auto listing = mpd.mpc({"playlist"});
                mpc.push_back(duration<double, std::milli>(steady::now() - began).count());
                if (i == 0)
                    std::printf("PLST reply %zu bytes; mpc playlist %zu bytes (%s...)\n", reply->size(), listing.size(),
                                listing.substr(0, 30).c_str());
            }
            std::printf("PLST of a %d-entry MPD queue: median %.1f ms over %d runs; mpc playlist: median %.1f ms\n",
                        queue, median(plst), runs, median(mpc));

            // Cut down to one playing song, so each PAUS has a player state to change. The 150 ms
            // rests of 50 samples add up to 7.5 s, well inside the 30 s file.
            mpd.mpc({"clear"});
            mpd.mpc({"add", "a.wav"});
            mpd.mpc({"play"});
            // An independent client waits in idle; PAUS goes out when it is waiting.
            auto* watcher = mpd_connection_new(mpd.socket().c_str(), 0, 10000);
            std::vector<double> trips;
            for (int i = 0; i < samples; ++i) {
                // The link's reader rests after each command; waiting it out keeps it out of the figure.
                std::this_thread::sleep_for(milliseconds(150));
                // The mask keeps queue or option changes from ending the wait. Each idle ends with
                // its first event, so it is sent again for every sample.
                if (!mpd_send_idle_mask(watcher, MPD_IDLE_PLAYER)) throw std::runtime_error("idle");
                // The watcher's idle is registered once MPD has read it; a ping on another
                // connection after it orders the two.
                mpd.mpc({"status"});
                if (!r.phone.write_all(e2e::bytes_of("PAUS"))) throw std::runtime_error("write");
                // Taken after write_all returns, so the time spent writing the command is not
                // counted.
                auto sent = steady::now();
                // `false` keeps the connection's 10 s timeout in force, so an event that never
                // comes yields 0 and ends the benchmark instead of hanging it.
                if (mpd_recv_idle(watcher, false) == 0) throw std::runtime_error("no idle event");
                trips.push_back(duration<double, std::milli>(steady::now() - sent).count());
            }
            mpd_connection_free(watcher);
            // Sorted here for trips.back() to be the worst; median() sorts only its own copy.
            std::sort(trips.begin(), trips.end());
            std::printf("PAUS to MPD's idle: median %.2f ms, worst %.2f ms over %d samples\n", median(trips),
                        trips.back(), samples);
            // Measured with the one-song queue left by the PAUS samples, not the large one.
            std::printf("idle, mpd back end: %.2f%% of a core (target < 1%%)\n", h.idle_cpu_percent(idle_seconds));
        }
        mpd.stop();

        // MPRIS, with mpv on a private session bus.
        dbus_tests::private_bus bus;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        {
            // Declared before the host, so mpv is up when the host looks for it and is destroyed
            // only after the host has stopped.
            backends::mpv_player mpv(bus.address(), {(r.music / "a.wav").string()});
            if (!mpv.wait_ready()) throw std::runtime_error("mpv did not come up");
            host_on h(r, {"--player", "mpris", "--mpris", "mpv"}, "Following the MPRIS player");
            std::printf("idle, mpris back end (mpv playing): %.2f%% of a core (target < 1%%)\n",
                        h.idle_cpu_percent(idle_seconds));
        }
        {
            // No back end is chosen and no ready line is awaited; activation and the phone's
            // connection are enough here.
            host_on h(r, {}, "");
            std::printf("idle, embedded player on the session bus: %.2f%% of a core (target < 1%%)\n",
                        h.idle_cpu_percent(idle_seconds));
        }
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        return 0;
    } catch (const std::exception& e) {
        // Figures printed before the failure stay on standard output; the exit status tells a
        // partial run from a complete one.
        std::fprintf(stderr, "backends_bench: %s\n", e.what());
        return 1;
    }
}
