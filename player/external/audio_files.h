#pragma once

#include <string>
#include <vector>

namespace pelorine::player::external {

/// Whether a file name ends in an audio extension an external player plays (any case).
bool is_audio_name(const std::string& name);

/// The audio files under a folder, recursively, in path order; folders it may not read are
/// passed over. Empty when `folder` is no folder.
std::vector<std::string> audio_files_under(const std::string& folder);

}  // namespace pelorine::player::external
