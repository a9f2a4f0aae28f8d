// Measures the player's web routes through a real host with the component, real WAV files and the
// phone on a pseudo-terminal:
// - GET /api/playlists/0/items?offset=60000&count=100 on a 65,535-item playlist, over one kept-alive
//   connection (median, 99th percentile, worst; target under 5 ms);
// - GET /api/playlists/0/items?filter=TEXT&count=100 on the same playlist: the first search and
//   later ones (target under 30 ms);
// - from a phone command ("PAUS") written on the pty to its "player" event read from an event
//   stream (median, 99th percentile, worst; target: median under 20 ms), each command after the
//   reader's 100 ms rest following the previous one.

#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using namespace std::chrono;
using steady = steady_clock;

struct summary {
    double median, p99, worst;
};

summary summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.99), v.back()};
}

/// An event stream read on its own thread; counts the "player" events and when each arrived.
class player_events {
public:
    player_events(int port, const std::string& token) : client_("127.0.0.1", port) {
        client_.set_read_timeout(seconds(60));
        reader_ = std::thread([this, token] {
            client_.Get("/api/events", {{"Authorization", "Bearer " + token}}, [this](const char* data, std::size_t n) {
                auto now = steady::now();
                std::lock_guard lock(mutex_);
                text_.append(data, n);
                std::size_t at;
                while ((at = text_.find("event: player\n", scanned_)) != std::string::npos) {
                    scanned_ = at + 1;
                    arrivals_.push_back(now);
                }
                changed_.notify_all();
                return !stop_;
            });
        });
    }
    ~player_events() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        client_.stop();
        reader_.join();
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return arrivals_.size();
    }
    /// The arrival of event number `n` (0-based), waiting for it.
    std::optional<steady::time_point> wait(std::size_t n) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, seconds(10), [&] { return arrivals_.size() > n; })) return std::nullopt;
        return arrivals_[n];
    }

private:
    httplib::Client client_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    std::size_t scanned_ = 0;
    std::vector<steady::time_point> arrivals_;
    bool stop_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    int samples = 200;
    for (int i = 1; i + 1 < argc; i += 2)
        if (!std::strcmp(argv[i], "--samples")) samples = std::max(1, std::atoi(argv[i + 1]));
    try {
        e2e::rig r;
        const char* names[] = {"a.wav", "b.wav", "c.wav", "d.wav"};
        for (auto* n : names) {
            test_support::write_wav(r.music / "Album" / n, 120);
            test_support::tag_wav(r.music / "Album" / n, {{"artist", "Artist"}, {"title", n}, {"album", "Album"}});
        }
        {
            std::ofstream list(r.music / "all.m3u");
            for (int i = 0; i < 65535; ++i) list << (r.music / "Album" / names[i % 4]).string() << "\n";
        }
        auto args = r.host_args();
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--http") args[i + 1] = "127.0.0.1:0";
        e2e::host_process host(args);
        if (!host.wait_for_line("Activated", seconds(30)) || !r.phone.wait_for_peer(seconds(30))) {
            std::fprintf(stderr, "web_bench: the host did not connect\n");
            return 1;
        }
        auto web = host.wait_for_web_interface(seconds(30));
        if (!web) throw std::runtime_error("no web interface line");
        const int port = web->port;
        const std::string token = web->token;

        httplib::Client client("127.0.0.1", port);
        client.set_bearer_token_auth(token);
        client.set_keep_alive(true);
        client.set_read_timeout(seconds(60));
        auto added = client.Post("/api/playlists/0/items", "{\"paths\": [\"" + (r.music / "all.m3u").string() + "\"]}",
                                 "application/json");
        if (!added || added->status != 200) throw std::runtime_error("the playlist was not filled");

        std::vector<double> page;
        std::size_t bytes = 0;
        for (int i = 0; i < samples; ++i) {
            auto t0 = steady::now();
            auto res = client.Get("/api/playlists/0/items?offset=60000&count=100");
            auto t1 = steady::now();
            if (!res || res->status != 200) throw std::runtime_error("the items route failed");
            bytes = res->body.size();
            page.push_back(duration<double, std::milli>(t1 - t0).count());
        }

        // Finding in the playlist: the first search folds every item's title and file name, later
        // ones search what it kept. Each answers the first window of 100 matches (of 16,384).
        auto filter = [&](const char* text) {
            auto t0 = steady::now();
            auto res = client.Get(std::string("/api/playlists/0/items?filter=") + text + "&offset=0&count=100");
            auto t1 = steady::now();
            if (!res || res->status != 200) throw std::runtime_error("the filter failed");
            return duration<double, std::milli>(t1 - t0).count();
        };
        const double first_filter = filter("C.WAV");
        std::vector<double> later_filter;
        const char* texts[] = {"c.wav", "A.wav", "artist - b", "D.WAV"};
        for (int i = 0; i < samples; ++i) later_filter.push_back(filter(texts[i % 4]));

        // Something to pause: the phone's commands then toggle between paused and playing.
        client.Post("/api/playlists/0/items/0/play", "{}", "application/json");
        player_events events(port, token);
        // The stream opens with the current state; the changes come after it.
        if (!events.wait(0)) throw std::runtime_error("no greeting on the event stream");
        std::this_thread::sleep_for(milliseconds(300));
        std::vector<double> event;
        const int commands = std::max(10, samples / 4);
        for (int i = 0; i < commands; ++i) {
            const auto before = events.count();
            if (!r.phone.write_all(e2e::bytes_of("PAUS"))) throw std::runtime_error("cannot write to the pty");
            const auto sent = steady::now();
            auto arrived = events.wait(before);
            if (!arrived) throw std::runtime_error("no event after the phone's command");
            event.push_back(duration<double, std::milli>(*arrived - sent).count());
            // The component's reader rests 100 ms after each command; the next one waits that out,
            // so that the rest stays out of the figures.
            std::this_thread::sleep_for(milliseconds(150));
        }

        host.signal(SIGTERM);
        auto status = host.wait_exit(seconds(30));

        auto p = summarize(page);
        auto e = summarize(event);
        std::printf(
            "items at offset 60000 (100 of 65535, %zu bytes) over %d requests: median %.2f ms, p99 %.2f ms, "
            "worst %.2f ms (target < 5 ms)\n",
            bytes, samples, p.median, p.p99, p.worst);
        auto f = summarize(later_filter);
        std::printf(
            "filter over 65535 items, first window of 100 matches: first search %.2f ms; later searches over %d "
            "requests: median %.2f ms, p99 %.2f ms, worst %.2f ms (target < 30 ms)\n",
            first_filter, samples, f.median, f.p99, f.worst);
        std::printf(
            "phone PAUS on the pty to its event on the stream over %d commands: median %.2f ms, p99 %.2f ms, "
            "worst %.2f ms (target: median < 20 ms)\n",
            commands, e.median, e.p99, e.worst);
        return status == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "web_bench: %s\n", e.what());
        return 1;
    }
}
