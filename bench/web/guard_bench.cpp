// What clients that try to break the web interface cost a real host (the component loaded):
// - SIGTERM to exit with one connection open that never finished its request, and with none
//   (median and worst of N runs; target under 100 ms, and no more than without it);
// - the host's peak resident memory before and after bodies of 64 MiB sent in chunks, which it
//   refuses past its cap (target: flat, a few MiB at most);
// - GET /api/player while 16 clients trickle a request head that never ends (median and worst;
//   target: as without them, a few milliseconds).
// Usage: build/bin/guard_bench [--samples N]

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/raw_client.h"
#include "tests/web/web_host.h"

namespace {

using namespace std::chrono;
using steady = steady_clock;
using web_test::raw_connection;

double ms_since(steady::time_point t) { return duration<double, std::milli>(steady::now() - t).count(); }

std::pair<double, double> median_worst(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--samples")) samples = std::max(1, std::atoi(argv[i + 1]));

    for (const bool half_open : {false, true}) {
        std::vector<double> exits;
        for (int s = 0; s < samples; ++s) {
            web_test::web_host host;
            raw_connection stalled(host.port());
            if (half_open) stalled.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            host.call("GET", "/api/components");
            const auto asked = steady::now();
            host.process().signal(SIGTERM);
            while (host.process().running() && ms_since(asked) < 30000) std::this_thread::sleep_for(microseconds(200));
            exits.push_back(ms_since(asked));
            host.process().wait_exit();
        }
        auto [exit_median, exit_worst] = median_worst(exits);
        std::printf("exit after SIGTERM %s: median %.1f ms, worst %.1f ms (%d runs)\n",
                    half_open ? "with a half-open connection" : "with none", exit_median, exit_worst, samples);
    }

    {
        web_test::web_host host;
        const long before = web_test::peak_kib(host.process().pid());
        const std::string head = "POST /api/playlists HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) +
                                 "\r\nAuthorization: Bearer " + host.token() +
                                 "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
        const int bodies = 4;
        for (int b = 0; b < bodies; ++b) {
            raw_connection c(host.port());
            bool sent = c.send(head);
            for (int i = 0; sent && i < 1024; ++i) sent = c.send(chunk);
            c.read_all();
        }
        const long after = web_test::peak_kib(host.process().pid());
        std::printf("peak memory: %ld KiB before, %ld KiB after %d chunked bodies of 64 MiB (+%ld KiB)\n", before,
                    after, bodies, after - before);
    }

    {
        web_test::web_host host;
        const std::string partial =
            "GET /api/player HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) + "\r\nX-Slow: ";
        std::vector<std::unique_ptr<raw_connection>> stalled;
        std::atomic<bool> stop{false};
        for (int i = 0; i < 16; ++i) {
            stalled.push_back(std::make_unique<raw_connection>(host.port()));
            stalled.back()->send(partial);
        }
        // Each slow client reconnects when the host closes it, so that 16 are always at it.
        std::thread trickle([&] {
            while (!stop) {
                for (auto& c : stalled)
                    if (!c->send("a") || c->closed_within(milliseconds(0))) {
                        c = std::make_unique<raw_connection>(host.port());
                        c->send(partial);
                    }
                std::this_thread::sleep_for(milliseconds(100));
            }
        });
        std::vector<double> answers;
        for (int i = 0; i < samples * 10; ++i) {
            const auto t = steady::now();
            host.call("GET", "/api/player");
            answers.push_back(ms_since(t));
            std::this_thread::sleep_for(milliseconds(20));
        }
        stop = true;
        trickle.join();
        auto [median, worst] = median_worst(answers);
        std::printf(
            "GET /api/player with 16 clients trickling a head that never ends: median %.2f ms, worst %.2f ms "
            "(%zu requests)\n",
            median, worst, answers.size());
    }
    return 0;
}
