// Feeds arbitrary bytes from the phone to the protocol engine: codes are read four bytes at a time
// as the reader thread reads them, and each is run on the main thread with its arguments.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "protocol/remote_protocol.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/memory_connection.h"
#include "tests/fakes/recording_control.h"

namespace {

/// A small music folder at a fixed place, so that the seeds' paths reach it. Made once and left for
/// the next run: every fuzzing process shares it and none may pull it away from another.
const std::string& music_folder() {
    static const std::string folder = [] {
        const auto root = std::filesystem::temp_directory_path() / "pelorine-fuzz-music";
        std::error_code ec;
        std::filesystem::create_directories(root / "Jazz" / "Live", ec);
        std::filesystem::create_directories(root / ".hidden", ec);
        for (const char* name : {"a.mp3", "Jazz/b.flac", "Jazz/Live/c.ogg", "Bj\xC3\xB6rk.mp3"})
            if (!std::filesystem::exists(root / name)) std::ofstream(root / name) << "x";
        return root.string();
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fakes::fake_host host;
    host.clear_lines();

    fakes::recording_control player;
    player.recording = false;
    player.title = "Artist - Title";
    player.titles = {"a\n", "Bj\xC3\xB6rk\n", "\xC3x\n"};
    player.playlist_size = static_cast<std::uint32_t>(size > 0 ? data[0] << 16 : 3);
    player.now_playing_path = "file://" + music_folder() + "/a.mp3";

    auto owned = std::make_unique<fakes::memory_connection>();
    fakes::memory_connection& link = *owned;
    link.keep_output(false);
    // Bytes come in as the phone sends them; a 0xA5 byte marks a pause, where a read stops short.
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0xA5) {
            link.feed_chunk(fakes::bytes(data + start, data + i));
            start = i + 1;
        }
    }

    pelorine::remote_protocol protocol(std::move(owned), player);
    protocol.set_music_directory(size % 3 == 0 ? music_folder() : music_folder() + ";" + music_folder() + "/Jazz");
    protocol.set_random_next(size % 2 == 0);
    for (;;) {
        std::uint8_t code[4] = {};
        const std::int32_t n = link.read(code, 4);
        if (n == 0 && link.pending() == 0) break;
        if (n != 4) continue;
        protocol.process_command(static_cast<std::uint32_t>(code[0]) | static_cast<std::uint32_t>(code[1]) << 8 |
                                 static_cast<std::uint32_t>(code[2]) << 16 | static_cast<std::uint32_t>(code[3]) << 24);
    }
    protocol.wait_for_listings();
    protocol.set_active(false);
    return 0;
}
