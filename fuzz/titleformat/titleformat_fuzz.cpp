// Compiles any bytes as a script and formats it against a fixed now-playing item. Compiling and
// formatting must never crash, hang or exceed the text cap, whatever the script.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/services/file_info.h"
#include "player/titleformat/titleformat.h"

namespace {

using namespace pelorine::titleformat;

struct fixed_item {
    host::file_info info;
    playback_info playback;
    item_context context;

    fixed_item() {
        info.meta_add("artist", "He");
        info.meta_add("artist", "Sh\xc3\xa9");
        info.meta_add("artist", "It");
        info.meta_add("album artist", "VA");
        info.meta_add("title", "T\xe6\x97\xa5itle (live)");
        info.meta_add("album", "The Album");
        info.meta_add("tracknumber", "5");
        info.meta_add("genre", "");
        info.meta_add("rating", "4");
        info.info_set("codec", "MP3");
        info.info_set("bitrate", "320");
        info.info_set("samplerate", "44100");
        info.info_set("channels", "2");
        info.set_length(245.5);
        playback.position_seconds = 65.9;
        playback.length_seconds = 245.5;
        playback.playing = true;
        playback.current_bitrate_kbps = 256;
        context.info = &info;
        context.path = "/m/jazz/song.mp3";
        context.file_size = 1234567;
        context.list_index = 41;
        context.list_total = 65535;
        context.playback = &playback;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fixed_item item;
    const auto s = compile(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string out;
    s->format(item.context, out);
    if (out.size() > max_text_bytes) std::abort();
    // A second run on the same thread must not see the first run's variables.
    std::string again;
    s->format(item.context, again);
    if (again != out) std::abort();
    return 0;
}
