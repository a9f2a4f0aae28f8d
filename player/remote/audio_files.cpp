/*
 * Lists the audio files below a folder, judging them by extension and not by content. Trouble
 * reading the tree shortens the list and is not reported.
 */
#include "player/remote/audio_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>

namespace pelorine::player::remote {
namespace fs = std::filesystem;

bool is_audio_name(const std::string& name) {
    static constexpr std::array<std::string_view, 14> extensions{".mp3", ".flac", ".ogg", ".oga", ".opus",
                                                                 ".m4a", ".mp4",  ".aac", ".wav", ".wv",
                                                                 ".ape", ".mpc",  ".aif", ".aiff"};
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    // The unsigned char parameter matters: std::tolower is undefined for the negative values that
    // bytes of UTF-8 names can have as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

std::vector<std::string> audio_files_under(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    // A missing folder sets `ec` at once and gives an empty list; a later error ends the walk but
    // keeps what was found.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored) && is_audio_name(it->path().filename().string()))
            files.push_back(it->path().string());
    }
    // Directory order is unspecified, so sorting makes the result repeatable. It goes by bytes:
    // "10.mp3" comes before "2.mp3".
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace pelorine::player::remote
