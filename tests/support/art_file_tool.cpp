// Writes a real audio file, with or without an embedded picture, or a picture file, for the
// browser tests and benchmark scripts of album art, which have no encoders of their own.
// Usage: art_file_tool audio OUT [WxH RRGGBB]   (OUT's extension picks the format; a JPEG picture;
//                                              a minute of sound, so that it still plays when looked at)
//        art_file_tool picture OUT WxH RRGGBB   (a PNG when OUT ends in .png, else a JPEG)

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tests/support/art_files.h"
#include "tests/support/temp_dir.h"

namespace {

bool parse(const char* size, const char* colour, unsigned& w, unsigned& h, std::uint32_t& rgb) {
    return std::sscanf(size, "%ux%u", &w, &h) == 2 && w > 0 && h > 0 && w <= 20000 && h <= 20000 &&
           std::sscanf(colour, "%x", &rgb) == 1;
}

int usage() {
    std::fprintf(stderr, "usage: art_file_tool audio OUT [WxH RRGGBB] | art_file_tool picture OUT WxH RRGGBB\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string what = argv[1], out = argv[2];
    constexpr double seconds = 60;
    unsigned w = 0, h = 0;
    std::uint32_t rgb = 0;
    try {
        if (what == "audio" && argc == 3) {
            test_support::write_audio(out, seconds);
        } else if (what == "audio" && argc == 5 && parse(argv[3], argv[4], w, h, rgb)) {
            test_support::write_audio_with_picture(out, test_support::jpeg_picture(w, h, rgb), seconds);
        } else if (what == "picture" && argc == 5 && parse(argv[3], argv[4], w, h, rgb)) {
            const bool png = out.size() > 4 && out.substr(out.size() - 4) == ".png";
            test_support::write_file(
                out, png ? test_support::png_picture(w, h, rgb) : test_support::jpeg_picture(w, h, rgb));
        } else {
            return usage();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "art_file_tool: %s\n", e.what());
        return 1;
    }
    return 0;
}
