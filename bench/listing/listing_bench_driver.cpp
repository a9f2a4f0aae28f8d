// Does the work of one "LIST" reply for a music folders setting, as a whole command that a script
// can time beside find: the recursive walk writing its records, the reply buffer they are copied into.
//
// Usage: listing_bench_driver SETTING [ROUNDS]
// Prints the records, the reply bytes, the time of the last round and the peak resident memory.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/listing.h"
#include "protocol/message_buffer.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SETTING [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string setting = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;

    std::size_t records = 0;
    std::uint32_t bytes = 0;
    double last_ms = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        pelorine::listing_records listing;
        pelorine::write_music_folders_listing(listing, setting);
        records = listing.count();
        pelorine::message_buffer buffer(65536);
        pelorine::append_listing_reply(buffer, listing);
        bytes = buffer.used();
        buffer.release();
        last_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("records %zu\nreply_bytes %u\nlast_round_ms %.2f\nmax_rss_kib %ld\n", records, bytes, last_ms,
                usage.ru_maxrss);
    return records > 0 ? 0 : 1;
}
