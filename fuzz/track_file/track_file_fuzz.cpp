// A file's tags and audio properties read by TagLib through the player's bounded view: the first
// byte picks the file's extension (so the reader TagLib chooses), the rest is the file. Whatever
// the bytes, the read ends, keeps the file's size and gives information that stores and reads back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_dir.h"
#include "player/embedded/track_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const extensions[] = {"mp3", "flac", "ogg", "oga", "opus", "wav",  "m4a",
                                             "aac", "wma",  "ape", "wv",  "mpc",  "aiff", "tta"};
    const char* ext = extensions[data[0] % (sizeof extensions / sizeof *extensions)];
    const std::string path = fuzz_support::scratch_dir() + "/track." + ext;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    auto info = pelorine::player::read_track_info(path);
    if (info.file_size != size - 1) std::abort();
    pelorine::player::track_info back;
    if (!pelorine::player::deserialize_track_info(pelorine::player::serialize_track_info(info), back)) std::abort();
    std::remove(path.c_str());
    return 0;
}
