// The location resolver on real files: the input is up to four playlist files (an .m3u, an .m3u8,
// a .pls and another .m3u, split at 0x01 bytes) beside a small music folder with a link back up,
// and the add starts at the first list or at the folder. Lists may name each other, themselves,
// the folder or anything else on the machine; the add must end within its caps, name only real
// native paths and say each cut once.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_dir.h"
#include "player/embedded/resolver.h"

namespace {

namespace fs = std::filesystem;
using pelorine::player::resolution;
using pelorine::player::resolve_limits;

const std::string& music() {
    static const std::string dir = [] {
        std::string m = fuzz_support::scratch_dir() + "/music";
        fs::create_directories(m + "/sub/deeper");
        for (const char* f : {"x.wav", "sub/y.mp3", "sub/deeper/z.flac", "notes.txt"}) std::ofstream(m + "/" + f);
        fs::create_directory_symlink("..", m + "/sub/up");
        return m;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string& m = music();
    const bool filter = data[0] & 1;
    const bool from_folder = data[0] & 2;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* names[] = {"a.m3u", "b.m3u8", "c.pls", "d.m3u"};
    for (const char* name : names) {
        auto cut = rest.find('\x01');
        std::ofstream(m + "/" + name, std::ios::binary | std::ios::trunc) << rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    }

    resolve_limits limits;
    limits.max_items = 500;
    limits.max_walk_entries = 2000;
    resolution res(filter, {}, {}, limits);
    res.add("file://" + m + (from_folder ? "" : "/a.m3u"));
    res.add(m + "/b.m3u8");
    if (res.files.size() > limits.max_items) std::abort();
    if (res.notes.size() > 3) std::abort();  // each kind of cut is said once
    for (const auto& f : res.files) {
        if (f.native_path.empty() || f.native_path.front() != '/') std::abort();
        if (f.native_path.find('\0') != std::string::npos) std::abort();
        if (!f.location.starts_with("file://")) std::abort();
    }
    return 0;
}
