// The memory that one "PLST" reply of a full 65,535-entry playlist takes, with the real embedded
// player behind the control. Prints, for one reply after the playlist is in place:
//  - the peak of heap bytes allocated through operator new above what was allocated before it
//    (every C++ allocation of the reply: the title list, the ASCII conversion, the reply buffer);
//  - the growth of the peak resident set (VmHWM, reset just before the reply when the kernel
//    allows it), and ru_maxrss before and after.
// Usage: playlist_upload_memory [--no-reply]   (--no-reply: the same set-up without the reply)

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <string>

#include "bench/integration/big_playlist.h"

namespace {

// Every block carries its size in front, so that unsized deletes can count it too.
constexpr std::size_t header_bytes = alignof(std::max_align_t);
std::atomic<std::int64_t> heap_now{0};
std::atomic<std::int64_t> heap_peak{0};

void* counted_alloc(std::size_t size, std::size_t alignment) {
    const std::size_t header = alignment > header_bytes ? alignment : header_bytes;
    void* raw = nullptr;
    if (::posix_memalign(&raw, header, size + header) != 0) return nullptr;
    auto* block = static_cast<unsigned char*>(raw) + header;
    std::memcpy(block - sizeof(std::size_t), &size, sizeof size);
    std::memcpy(block - 2 * sizeof(std::size_t), &header, sizeof header);
    const std::int64_t now = heap_now.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
    return block;
}

void counted_free(void* p) noexcept {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p);
    std::size_t size, header;
    std::memcpy(&size, block - sizeof(std::size_t), sizeof size);
    std::memcpy(&header, block - 2 * sizeof(std::size_t), sizeof header);
    heap_now.fetch_sub(static_cast<std::int64_t>(size));
    std::free(block - header);
}

void* must_alloc(std::size_t size, std::size_t alignment) {
    void* p = counted_alloc(size, alignment);
    if (!p) throw std::bad_alloc();
    return p;
}

long ru_maxrss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// A "kB" line of /proc/self/status, or -1.
long status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    return -1;
}

/// Resets the peak resident set to the current one (Linux 4.0 and later); false when refused.
bool reset_peak_rss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

}  // namespace

void* operator new(std::size_t size) { return must_alloc(size, header_bytes); }
void* operator new[](std::size_t size) { return must_alloc(size, header_bytes); }
void* operator new(std::size_t size, std::align_val_t a) { return must_alloc(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return must_alloc(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size, header_bytes); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size, header_bytes); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_alloc(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_alloc(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { counted_free(p); }

namespace {

int measure(bool reply) {
    integration::player_rig rig(false);
    const auto filled = integration_bench::fill_playlist(rig);
    rig.control.play_item(1234);
    rig.link->clear_output();

    const bool reset = reset_peak_rss();
    const long hwm_before = status_kib("VmHWM:");
    const long maxrss_before = ru_maxrss_kib();
    const std::int64_t heap_before = heap_now.load();
    heap_peak.store(heap_before);

    if (reply) rig.protocol().process_command(integration::code_of("PLST"));

    const std::int64_t heap_peak_growth = heap_peak.load() - heap_before;
    const long hwm_after = status_kib("VmHWM:");
    const long maxrss_after = ru_maxrss_kib();
    const fakes::bytes output = rig.link->output();
    if (reply) integration_bench::check_reply(output, integration_bench::full_playlist);

    std::printf("entries                      %zu (filled in %.2f s)\n", filled.items, filled.seconds);
    std::printf("reply bytes                  %zu%s\n", output.size(), reply ? "" : " (no reply sent)");
    std::printf("heap peak growth             %.2f MiB (%lld bytes)\n",
                static_cast<double>(heap_peak_growth) / 1048576.0, static_cast<long long>(heap_peak_growth));
    std::printf("  of which the link's copy   %.2f MiB (the test link keeps every byte)\n",
                static_cast<double>(output.size()) / 1048576.0);
    std::printf("peak RSS growth (VmHWM)      %.2f MiB%s\n", static_cast<double>(hwm_after - hwm_before) / 1024.0,
                reset ? "" : " (peak not reset: includes the set-up)");
    std::printf("ru_maxrss before / after     %.2f / %.2f MiB\n", static_cast<double>(maxrss_before) / 1024.0,
                static_cast<double>(maxrss_after) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool reply = !(argc > 1 && std::strcmp(argv[1], "--no-reply") == 0);
    try {
        return measure(reply);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "playlist_upload_memory: %s\n", e.what());
        return 1;
    }
}
