// The profile's database as the host opens it: the input is the database file (and, after a 0x01
// 0x02 0x03 0x04 marker, its write-ahead log), damaged or foreign as a disk or another program
// leaves it. Opening never fails to give a database, a damaged file's readable rows are saved,
// and the settings and playlist stores then work on whatever came out.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_dir.h"
#include "player/embedded/playlist_store.h"
#include "player/store/config_store.h"
#include "player/store/database.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace store = pelorine::player::store;
    const std::string dir = fuzz_support::scratch_dir();
    const std::string file = dir + "/pelorine.db";
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto marker = input.find(std::string_view("\x01\x02\x03\x04", 4));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << input.substr(0, marker);
    if (marker != std::string_view::npos)
        std::ofstream(file + "-wal", std::ios::binary | std::ios::trunc) << input.substr(marker + 4);

    std::size_t lines = 0;
    {
        auto opened = store::open_profile_database(file, [&](std::string_view line) {
            ++lines;
            if (line.find_first_of("\r\n") != std::string_view::npos) std::abort();  // one console line
        });
        // The fuzzer's own file is always readable: a refusal to open it is a fault.
        if (!opened || !*opened) std::abort();
        auto& db = *opened;
        if (lines > 1) std::abort();
        if (auto config = store::config_store::open(db->handle())) {
            const host::guid id = host::guid::make("{3A288ADA-2D70-419F-9A23-117590C800A9}");
            (void)(*config)->read(id);
            const std::uint8_t value[] = {1, 0, 0, 0};
            (void)(*config)->write(id, value);
        }
        pelorine::player::playlist_store playlists(db->handle());
        for (auto& p : playlists.load()) {
            if (p.name.size() > size) std::abort();
            playlists.append_items(p.id, p.items.size(), p.items);
        }
    }
    fuzz_support::empty_scratch_dir();
    return 0;
}
