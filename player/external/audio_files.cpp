/*
 * Finds the audio files below a folder by their names alone, leaving the test of a name to the
 * host; no file is opened.
 */
#include "player/external/audio_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "host/locations.h"

namespace pelorine::player::external {
namespace fs = std::filesystem;

bool is_audio_name(const std::string& name) { return host::is_audio_file_name(name); }

std::vector<std::string> audio_files_under(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    // An error when opening the folder or on a later step ends the walk, and what was found until
    // then is still returned, sorted.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored) && is_audio_name(it->path().filename().string()))
            files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace pelorine::player::external
