// Measures the link through a real host with the component, the phone on a pseudo-terminal:
// - the round trip of "CHCK", from its last byte written to the "Y" arriving (median, 99th
//   percentile, worst), each sample after the reader's 100 ms rest following the previous one;
// - the round trip of "INFO" (which the reader holds back 300 ms on purpose);
// - the processor time of the host while the link is active and idle (target: under 1% of a core).

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using namespace std::chrono;
using steady = steady_clock;

/// Microseconds from the command's last byte leaving the phone to the first reply byte arriving.
double one_round_trip(phone::phone_link& link, const e2e::bytes& command) {
    if (!link.write_all(command)) throw std::runtime_error("write failed");
    auto sent = steady::now();
    pollfd p{link.fd(), POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1 || !(p.revents & POLLIN)) throw std::runtime_error("no reply");
    auto arrived = steady::now();
    link.read_until_quiet(milliseconds(30), milliseconds(1000));
    return duration<double, std::micro>(arrived - sent).count();
}

struct summary {
    double median, p99, worst;
};

summary summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.99), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 200;
    int idle_seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--samples")) samples = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--idle-seconds")) idle_seconds = std::max(1, std::atoi(argv[i + 1]));
    }
    try {
        e2e::rig r;
        std::filesystem::create_directories(r.music);
        e2e::host_process host(r.host_args());
        if (!host.wait_for_line("Activated", seconds(30)) || !r.phone.wait_for_peer(seconds(30))) {
            std::fprintf(stderr, "e2e_bench: the host did not connect\n");
            return 1;
        }

        // Waiting out the reader's rest after each command keeps it out of the figures.
        const milliseconds rest(150);
        std::vector<double> check;
        for (int i = 0; i < samples; ++i) {
            check.push_back(one_round_trip(r.phone, e2e::bytes_of("CHCK")));
            std::this_thread::sleep_for(rest);
        }
        std::vector<double> info;
        for (int i = 0; i < std::max(5, samples / 20); ++i) {
            info.push_back(one_round_trip(r.phone, e2e::bytes_of("INFO")));
            std::this_thread::sleep_for(rest);
        }

        std::this_thread::sleep_for(milliseconds(500));
        auto cpu_before = host.cpu_time();
        auto wall_before = steady::now();
        std::this_thread::sleep_for(seconds(idle_seconds));
        auto cpu = host.cpu_time() - cpu_before;
        auto wall = duration_cast<milliseconds>(steady::now() - wall_before);

        auto shutdown_began = steady::now();
        host.signal(SIGTERM);
        auto status = host.wait_exit(seconds(30));
        auto shutdown = duration_cast<milliseconds>(steady::now() - shutdown_began);

        auto c = summarize(check);
        auto n = summarize(info);
        std::printf("CHCK round trip over %d samples: median %.0f us, p99 %.0f us, worst %.0f us\n", samples, c.median,
                    c.p99, c.worst);
        std::printf("INFO round trip over %zu samples: median %.1f ms, worst %.1f ms (300 ms of it on purpose)\n",
                    info.size(), n.median / 1000, n.worst / 1000);
        std::printf("idle active link: %lld ms of CPU in %lld ms = %.2f%% of a core (target < 1%%)\n",
                    static_cast<long long>(cpu.count()), static_cast<long long>(wall.count()),
                    100.0 * static_cast<double>(cpu.count()) / static_cast<double>(wall.count()));
        std::printf("shut-down on SIGTERM: %lld ms, exit status %d\n", static_cast<long long>(shutdown.count()),
                    status.value_or(-1));
        return status == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "e2e_bench: %s\n", e.what());
        return 1;
    }
}
