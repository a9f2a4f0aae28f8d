// The link over a pseudo-terminal: a command code in and a reply out, and a large reply.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "link/bluetooth_connection.h"

namespace {

/// A pty whose slave the connection opens; the benchmark plays the phone on the master.
struct pty_link {
    pty_link() {
        // O_NOCTTY keeps the pty from becoming the benchmark's controlling terminal. The slave
        // must be granted and unlocked before link.connect() can open it by name.
        master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        ::grantpt(master.get());
        ::unlockpt(master.get());
        char name[128] = {};
        ::ptsname_r(master.get(), name, sizeof name);
        link.set_port(name);
        // Without a master, connect is not tried; ok stays false and the benchmarks skip.
        ok = master && link.connect();
    }
    ~pty_link() { link.disconnect(); }

    /// Blocks until n bytes came from the connection.
    void drain(std::size_t n) {
        std::vector<char> buf(4096);
        while (n > 0) {
            pollfd p{master.get(), POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            // Asks for no more than is still due, so bytes of a later reply stay in the pty. With
            // 5000 due, a first read takes at most 4096.
            ssize_t r = ::read(master.get(), buf.data(), std::min(buf.size(), n));
            if (r <= 0) return;
            n -= static_cast<std::size_t>(r);
        }
    }

    // Declared before link and so destroyed after it: the connection closes while its master is
    // still open.
    host::unique_fd master;
    pelorine::bluetooth_connection link;
    bool ok = false;
};

void BM_command_round_trip(benchmark::State& state) {
    pty_link p;
    if (!p.ok) return state.SkipWithError("no pty");
    char code[4];
    const char reply[] = "VOLMACK\x80";
    for (auto _ : state) {
        if (::write(p.master.get(), "VOLM", 4) != 4) return state.SkipWithError("write failed");
        if (p.link.read(code, 4) != 4) return state.SkipWithError("short read");
        // Seven letters and the byte 0x80 make 8; the array's terminating zero is not sent.
        p.link.write(reply, 8);
        p.drain(8);
    }
}
BENCHMARK(BM_command_round_trip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_large_reply(benchmark::State& state) {
    pty_link p;
    if (!p.ok) return state.SkipWithError("no pty");
    std::vector<char> data(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        // A pty buffers far less than these 65536 or 1048576 bytes, so the write needs a reader
        // running beside it. Joining inside the loop makes the time run until the drain has ended.
        std::thread phone([&] { p.drain(data.size()); });
        if (p.link.write(data.data(), static_cast<std::uint32_t>(data.size())) !=
            static_cast<std::int32_t>(data.size()))
            state.SkipWithError("short write");
        phone.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_large_reply)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
