// Adds through a real host, the phone on a pseudo-terminal:
// - the round trip of "CHCK" sent while a "LADD" of a folder of N tagged files runs (after the
//   reader's rest that follows the "LADD", at offsets spread over the add, so that one of them
//   meets the items landing), side by side with an idle "CHCK";
// - the time from a "LADD" of that folder until "PLEN" answers with the items counted;
// - the time from a "LADD" of an .m3u naming one file 65,535 times until "PLEN" answers;
// - the host's resident memory after a "LADD" of a 1,000,000-entry .pls and after "RMAL".
// Usage: adds_bench [--files N] (default 20000)

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using namespace std::chrono;
using steady = steady_clock;

double ms_since(steady::time_point t) { return duration<double, std::milli>(steady::now() - t).count(); }

/// Milliseconds from the command's last byte to its whole reply.
double timed(phone::phone_link& link, const e2e::bytes& command, phone::reply_kind kind, e2e::bytes* out = nullptr) {
    auto sent = steady::now();
    std::string error;
    auto reply = e2e::round_trip(link, command, kind, error, seconds(120));
    if (!reply) throw std::runtime_error(error);
    if (out) *out = *reply;
    return ms_since(sent);
}

std::uint32_t length_of(const e2e::bytes& reply) { return phone::decode_length(reply).value_or(0); }

/// Resident memory of a process in MiB, from /proc.
double rss_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 20000;
    for (int i = 1; i + 1 < argc; i += 2)
        if (!std::strcmp(argv[i], "--files")) files = std::max(1, std::atoi(argv[i + 1]));
    try {
        e2e::rig r;
        auto folder = r.music / "many";
        for (int i = 0; i < files; ++i) {
            auto f = folder / ("d" + std::to_string(i / 500)) / ("t" + std::to_string(i) + ".wav");
            test_support::write_wav(f, 0.01);
            test_support::tag_wav(f, {{"artist", "A" + std::to_string(i / 100)}, {"title", "T" + std::to_string(i)}});
        }
        test_support::write_wav(r.music / "one.wav", 0.01);
        {
            std::ofstream m3u(r.music / "same.m3u");
            for (int i = 0; i < 65535; ++i) m3u << "one.wav\n";
            std::ofstream pls(r.music / "big.pls");
            pls << "[playlist]\n";
            for (int i = 1; i <= 1000000; ++i)
                pls << "File" << i << "=many/d" << (i % 40) << "/t" << (i % 40) * 500 << ".wav\n";
            pls << "NumberOfEntries=1000000\n";
        }
        e2e::host_process host(r.host_args());
        if (!host.wait_for_line("Activated", seconds(30)) || !r.phone.wait_for_peer(seconds(30))) {
            std::fprintf(stderr, "adds_bench: the host did not connect\n");
            return 1;
        }
        const milliseconds rest(150);
        auto chck = e2e::bytes_of("CHCK");
        timed(r.phone, chck, phone::reply_kind::check);
        std::this_thread::sleep_for(rest);
        double idle = timed(r.phone, chck, phone::reply_kind::check);
        std::this_thread::sleep_for(rest);

        e2e::bytes reply;
        // The first round measures the add; the later ones send CHCK at offsets across it.
        double folder_ms = 0, worst = 0;
        std::vector<double> during;
        std::uint32_t folder_items = 0;
        const int rounds = 9;
        for (int round = 0; round < rounds; ++round) {
            if (!r.phone.write_all(e2e::bytes_of("RMAL"))) throw std::runtime_error("write failed");
            std::this_thread::sleep_for(rest);
            auto began = steady::now();
            if (!r.phone.write_all(e2e::with_string("LADD", e2e::phone_path(r.music, {"many"}))))
                throw std::runtime_error("write failed");
            if (round > 0) {
                auto offset = rest + milliseconds(static_cast<int>(folder_ms * (round - 1) / (rounds - 1)));
                std::this_thread::sleep_until(began + offset);
                double ms = timed(r.phone, chck, phone::reply_kind::check);
                during.push_back(ms);
                worst = std::max(worst, ms);
            }
            std::this_thread::sleep_for(rest);
            timed(r.phone, e2e::bytes_of("PLEN"), phone::reply_kind::length, &reply);
            if (round == 0) folder_ms = ms_since(began);
            folder_items = length_of(reply);
            std::this_thread::sleep_for(rest);
        }
        std::sort(during.begin(), during.end());
        if (!r.phone.write_all(e2e::bytes_of("RMAL"))) throw std::runtime_error("write failed");
        std::this_thread::sleep_for(rest);
        if (!r.phone.write_all(e2e::with_string("LADD", e2e::phone_path(r.music, {"same.m3u"}))))
            throw std::runtime_error("write failed");
        auto began = steady::now();
        // PLEN right behind the LADD: the reader's rest between them is part of the figure.
        timed(r.phone, e2e::bytes_of("PLEN"), phone::reply_kind::length, &reply);
        double m3u_ms = ms_since(began);
        auto m3u_items = length_of(reply);

        std::this_thread::sleep_for(rest);
        double rss_before = rss_mib(host.pid());
        if (!r.phone.write_all(e2e::with_string("LADD", e2e::phone_path(r.music, {"big.pls"}))))
            throw std::runtime_error("write failed");
        std::this_thread::sleep_for(rest);
        timed(r.phone, e2e::bytes_of("PLEN"), phone::reply_kind::length, &reply);
        double rss_full = rss_mib(host.pid());
        std::this_thread::sleep_for(rest);
        if (!r.phone.write_all(e2e::bytes_of("RMAL"))) throw std::runtime_error("write failed");
        std::this_thread::sleep_for(rest);
        timed(r.phone, e2e::bytes_of("PLEN"), phone::reply_kind::length, &reply);
        double rss_cleared = rss_mib(host.pid());

        host.signal(SIGTERM);
        auto status = host.wait_exit(seconds(30));
        std::printf(
            "CHCK idle: %.2f ms; during a LADD of %d files: median %.2f ms, worst %.2f ms of %zu (target < 20 ms)\n",
            idle, files, during[during.size() / 2], worst, during.size());
        std::printf("LADD of %d files until PLEN answers: %.0f ms (%u items)\n", files, folder_ms, folder_items);
        std::printf(
            "LADD of an .m3u of 65535 x one file until PLEN answers: %.0f ms, 100 ms of it the reader's rest "
            "(%u items; target < 200 ms)\n",
            m3u_ms, m3u_items);
        std::printf(
            "resident memory: %.0f MiB before, %.0f MiB with 1,000,000 more items, %.0f MiB after clearing them\n",
            rss_before, rss_full, rss_cleared);
        return status == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "adds_bench: %s\n", e.what());
        return 1;
    }
}
