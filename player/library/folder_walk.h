#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "player/library/library_db.h"

namespace pelorine::player::library {

/// An audio file found on disk, with what tells whether it changed.
struct found_file {
    std::string path;
    file_stamp stamp;
};

/// What a walk of one music folder found.
struct walk_result {
    std::vector<found_file> files;
    /// Every folder walked (the root included), for watching them.
    std::vector<std::string> folders;
    /// Folders that could not be read.
    std::size_t unreadable = 0;
    /// False when the root itself is not a readable folder (missing, unmounted, not a folder):
    /// its part of the index is then left as it is rather than emptied.
    bool root_readable = true;
};

/// Walks `root` and the folders below it for audio files (by their names' extensions), with
/// readdir and one stat per entry (but plain files that are not audio). Links are followed, but each folder is walked
/// once (by device and inode), so links that loop end; entries whose names start with "." are passed over, as the
/// listings do. A stop request ends the walk early. `threads` list folders at once (the stats of a
/// large library are most of a walk's time); `is_audio` is called on all of them. The files and
/// folders come in no particular order. Any thread.
walk_result walk_music_folder(const std::string& root, const std::function<bool(std::string_view)>& is_audio,
                              std::stop_token stop = {}, unsigned threads = 1);

}  // namespace pelorine::player::library
