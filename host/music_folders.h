#pragma once

// The music folders setting: folders separated by ";", each a native path ("/home/ann/Music").

#include <string>
#include <vector>

namespace pelorine {

/// The folders of a music_directory setting, in order, empty segments skipped.
std::vector<std::string> split_music_folders(const std::string& music_directory);

/// True when a phone path ("/home/ann/Music\Jazz\x.flac") is one of the folders or below one of
/// them, compared name by name after the path rules (backslash and "/" both separate; a trailing
/// separator is ignored), with "." and ".." components (and empty inner components) refused.
/// Any thread.
bool is_inside_music_folders(const std::string& music_directory, const std::string& phone_path);

}  // namespace pelorine
