// The mixed load on a real host for a number of minutes, with the figures of each minute:
// - a phone on a pseudo-terminal of its own (reached through a symlink of its own) sending a
//   random mix of all 28 commands on short tracks that change often, and a CHCK 150 ms after each
//   one, whose round trip is the phone's wait. The pacing floor, the CHCK round trip of the quiet
//   host measured first, is printed beside it with the minute's least wait, and a stall is a wait
//   above that floor (so the link's own pacing after commands, about 50 ms here, counts in it);
// - three web pollers (player, playlist items, console) and three event streams;
// - a reconnect of the phone every minute (its device goes and comes back), after which the
//   playlist is emptied and the host's resident memory, descriptors and threads are read.
// Each minute prints the phone's and the web's p50/p99/worst in ms, RSS, descriptors and threads.
// Exit status 1 when a wait passed --max-stall-ms, or the memory with an empty playlist grew by
// more than --max-growth-mb from the end of the first minute to the end of the last; 2 when the
// host failed.
// At the end a playlist of --large items (20000) is made and cleared, with the memory before, with
// it and after.
// Usage: build/bin/soak [--minutes N] [--max-stall-ms MS] [--max-growth-mb MB] [--large N] [--seed S]

#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tools/phone/phone_commands.h"
#include "tools/phone/phone_replies.h"

namespace {

using namespace std::chrono;
using steady = steady_clock;
namespace fs = std::filesystem;

double ms_since(steady::time_point t) { return duration<double, std::milli>(steady::now() - t).count(); }

/// Waits of one kind within a minute, in ms. Any thread.
class samples {
public:
    void add(double ms) {
        std::lock_guard lock(mutex_);
        v_.push_back(ms);
    }
    /// p50, p99, worst and least of the minute, and starts the next one.
    std::array<double, 4> take() {
        std::vector<double> v;
        {
            std::lock_guard lock(mutex_);
            v.swap(v_);
        }
        if (v.empty()) return {0, 0, 0, 0};
        std::sort(v.begin(), v.end());
        auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1)))]; };
        return {at(0.5), at(0.99), v.back(), v.front()};
    }

private:
    std::mutex mutex_;
    std::vector<double> v_;
};

/// VmRSS in MB, open descriptors and threads of a process, from /proc.
struct process_figures {
    double rss_mb = 0;
    long fds = 0;
    long threads = 0;
};
process_figures figures_of(pid_t pid) {
    process_figures f;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) f.rss_mb = std::atof(line.c_str() + 6) / 1024.0;
        if (line.rfind("Threads:", 0) == 0) f.threads = std::atol(line.c_str() + 8);
    }
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
        ++f.fds;
    return f;
}

void point_at(const fs::path& port, const std::string& target) {
    fs::path staged = port.string() + ".new";
    fs::remove(staged);
    fs::create_symlink(target, staged);
    fs::rename(staged, port);
}

/// A random argument for a command, as pelorine-phone would take it typed.
std::string argument_for(const phone::command_spec& c, std::mt19937& rng, const std::vector<std::string>& paths,
                         const std::string& folder) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    using A = phone::argument_kind;
    switch (c.argument) {
        case A::none:
            return {};
        case A::level:
            return std::to_string(pick(256));
        case A::on_off:
            return pick(2) ? "on" : "off";
        case A::index16:
            return std::to_string(pick(8));
        case A::seconds32:
            return std::to_string(pick(3));
        case A::text:
            return c.code == "DLST" ? folder : paths[static_cast<std::size_t>(pick(static_cast<int>(paths.size())))];
        case A::optional_text:
            return {};
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    int minutes = 20;
    double max_stall_ms = 0;
    double max_growth_mb = 0;
    unsigned seed = 1;
    int large_items = 20000;
    for (int i = 1; i < argc; ++i) {
        auto value = [&] { return i + 1 < argc ? argv[++i] : "0"; };
        if (!std::strcmp(argv[i], "--minutes")) {
            minutes = std::max(1, std::atoi(value()));
        } else if (!std::strcmp(argv[i], "--max-stall-ms")) {
            max_stall_ms = std::atof(value());
        } else if (!std::strcmp(argv[i], "--max-growth-mb")) {
            max_growth_mb = std::atof(value());
        } else if (!std::strcmp(argv[i], "--large")) {
            large_items = std::clamp(std::atoi(value()), 1, 65535);
        } else if (!std::strcmp(argv[i], "--seed")) {
            seed = static_cast<unsigned>(std::atol(value()));
        } else {
            std::fprintf(stderr,
                         "usage: soak [--minutes N] [--max-stall-ms MS] [--max-growth-mb MB] [--large N] [--seed S]\n"
                         "Runs the mixed load on a real pelorine and prints each minute's figures; the limits\n"
                         "(0: not checked) make the exit status 1 when passed.\n");
            return std::strcmp(argv[i], "--help") ? 2 : 0;
        }
    }
    try {
        e2e::rig r;
        fs::create_directories(r.music);
        // Short tracks, so that the player changes tracks all the time.
        std::vector<std::string> paths;
        for (int i = 0; i < 12; ++i) {
            auto name = "t" + std::to_string(i) + ".wav";
            test_support::write_wav(r.music / name, 1 + i % 3);
            paths.push_back(e2e::phone_path(r.music, {name}));
        }
        const std::string folder = r.music.string() + "\\";
        const fs::path port = r.dir.path() / "phone-port";
        point_at(port, r.phone.slave_path());
        auto args = r.host_args(true, port.string());
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--http") args[i + 1] = "127.0.0.1:0";
        e2e::host_process host(args);
        auto web = host.wait_for_web_interface(seconds(30));
        if (!web || !host.wait_for_line("Activated", seconds(30)) || !r.phone.wait_for_peer(seconds(30))) {
            std::fprintf(stderr, "soak: the host did not start\n");
            return 2;
        }
        auto check = [&](double* ms) {
            std::string error;
            auto sent = steady::now();
            auto reply = e2e::round_trip(r.phone, e2e::bytes_of("CHCK"), phone::reply_kind::check, error);
            if (ms) *ms = ms_since(sent);
            return reply == e2e::bytes_of("Y");
        };
        // The floor: CHCK on the quiet host, after the reader's rest.
        std::vector<double> quiet;
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(milliseconds(150));
            double ms = 0;
            if (!check(&ms)) throw std::runtime_error("no answer to CHCK");
            quiet.push_back(ms);
        }
        std::sort(quiet.begin(), quiet.end());
        const double floor_ms = quiet[quiet.size() / 2];

        std::atomic<bool> stop{false};
        samples web_waits;
        std::vector<std::jthread> load;
        const httplib::Headers auth{{"Authorization", "Bearer " + web->token}};
        const char* const polled[] = {"/api/player", "/api/playlists/0/items?count=100", "/api/console?since=0"};
        for (const char* path : polled)
            load.emplace_back([&, path] {
                httplib::Client c("127.0.0.1", web->port);
                c.set_read_timeout(seconds(30));
                while (!stop) {
                    auto sent = steady::now();
                    if (c.Get(path, auth)) web_waits.add(ms_since(sent));
                    std::this_thread::sleep_for(milliseconds(100));
                }
            });
        std::vector<std::unique_ptr<httplib::Client>> streams;
        for (int i = 0; i < 3; ++i) {
            streams.push_back(std::make_unique<httplib::Client>("127.0.0.1", web->port));
            streams.back()->set_read_timeout(seconds(5));
            load.emplace_back([&, c = streams.back().get()] {
                while (!stop) c->Get("/api/events", auth, [&](const char*, std::size_t) { return !stop.load(); });
            });
        }

        std::mt19937 rng(seed);
        const auto all = phone::commands();
        samples phone_waits;
        double worst_phone = 0, worst_stall = 0, worst_web = 0, first_rss = 0, last_rss = 0;
        std::printf("CHCK on the quiet host: %.2f ms\n", floor_ms);
        std::printf("minute  phone p50/p99/worst (floor) ms      web p50/p99/worst ms   RSS MB  fds  threads  items\n");
        for (int minute = 1; minute <= minutes; ++minute) {
            const auto end = steady::now() + seconds(60);
            while (steady::now() < end) {
                const auto& c = all[rng() % all.size()];
                if (c.code == "LIST") continue;  // the whole tree: a listing, measured by its own benchmark
                std::string error;
                auto bytes = phone::encode_command(c, argument_for(c, rng, paths, folder), error);
                if (!bytes) throw std::runtime_error(std::string(c.code) + ": " + error);
                if (c.reply == phone::reply_kind::none) {
                    if (!r.phone.write_all(*bytes)) throw std::runtime_error("the link is gone");
                } else {
                    e2e::round_trip(r.phone, *bytes, c.reply, error);
                }
                std::this_thread::sleep_for(milliseconds(150));
                double ms = 0;
                if (!check(&ms)) throw std::runtime_error("no answer to CHCK after " + std::string(c.code));
                phone_waits.add(ms);
            }
            // The reconnect: the device goes, the host sees the hang-up, a new one comes.
            fs::remove(port);
            { phone::phone_link gone = std::move(r.phone); }
            if (!host.wait_for_line("Connection lost", seconds(30), static_cast<std::size_t>(minute)))
                throw std::runtime_error("no hang-up seen");
            r.phone = e2e::rig::make_pty();
            point_at(port, r.phone.slave_path());
            if (!r.phone.wait_for_peer(seconds(30)) || !check(nullptr))
                throw std::runtime_error("no answer after the reconnect");
            // Emptied, then measured: what grows here grows without the playlist.
            r.phone.write_all(e2e::bytes_of("RMAL"));
            r.phone.write_all(e2e::bytes_of("STOP"));
            std::this_thread::sleep_for(milliseconds(300));
            check(nullptr);
            auto p = phone_waits.take();
            auto w = web_waits.take();
            auto f = figures_of(host.pid());
            worst_phone = std::max(worst_phone, p[2]);
            worst_stall = std::max(worst_stall, p[2] - floor_ms);
            worst_web = std::max(worst_web, w[2]);
            if (minute == 1) first_rss = f.rss_mb;
            last_rss = f.rss_mb;
            std::string error;
            auto length = e2e::round_trip(r.phone, e2e::bytes_of("PLEN"), phone::reply_kind::length, error);
            int items = length ? phone::decode_length(*length).value_or(-1) : -1;
            std::printf("%6d  %6.1f %6.1f %7.1f (%5.1f)     %6.1f %6.1f %7.1f   %6.1f %4ld %8ld %6d\n", minute, p[0],
                        p[1], p[2], p[3], w[0], w[1], w[2], f.rss_mb, f.fds, f.threads, items);
            std::fflush(stdout);
        }
        // A large playlist, then cleared: its memory goes back.
        {
            std::ofstream list(r.music / "many.m3u");
            for (int i = 0; i < large_items; ++i) list << "t0.wav\n";
        }
        const double before_large = figures_of(host.pid()).rss_mb;
        r.phone.write_all(e2e::with_string("LADD", e2e::phone_path(r.music, {"many.m3u"})));
        auto length_now = [&] {
            std::string error;
            auto reply = e2e::round_trip(r.phone, e2e::bytes_of("PLEN"), phone::reply_kind::length, error);
            return reply ? phone::decode_length(*reply).value_or(-1) : -1;
        };
        const auto add_limit = steady::now() + seconds(120);
        while (length_now() < large_items && steady::now() < add_limit) std::this_thread::sleep_for(milliseconds(200));
        r.phone.write_all(e2e::bytes_of("PLST"));
        r.phone.read_until_quiet(milliseconds(300), milliseconds(30000));
        const double with_large = figures_of(host.pid()).rss_mb;
        r.phone.write_all(e2e::bytes_of("RMAL"));
        const auto clear_limit = steady::now() + seconds(60);
        while (length_now() != 0 && steady::now() < clear_limit) std::this_thread::sleep_for(milliseconds(200));
        std::this_thread::sleep_for(milliseconds(500));
        const double after_large = figures_of(host.pid()).rss_mb;
        std::printf(
            "a playlist of %d items: RSS %.1f MB before, %.1f MB with it (after a PLST), %.1f MB once cleared\n",
            large_items, before_large, with_large, after_large);

        stop = true;
        for (auto& s : streams) s->stop();
        load.clear();
        host.signal(SIGTERM);
        host.wait_exit(seconds(30));

        const double stall_phone = worst_stall;
        std::printf(
            "worst: phone %.1f ms (%.1f above the floor), web %.1f ms; RSS with an empty playlist %.1f -> %.1f MB\n",
            worst_phone, stall_phone, worst_web, first_rss, last_rss);
        bool failed = false;
        if (max_stall_ms > 0 && (stall_phone > max_stall_ms || worst_web > max_stall_ms)) {
            std::printf("FAILED: a wait passed %.0f ms\n", max_stall_ms);
            failed = true;
        }
        if (max_growth_mb > 0 && minutes > 1 && last_rss - first_rss > max_growth_mb) {
            std::printf("FAILED: the memory with an empty playlist grew by more than %.0f MB\n", max_growth_mb);
            failed = true;
        }
        return failed ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return 2;
    }
}
