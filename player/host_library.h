#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/cfg_var.h"
#include "host/guid.h"
#include "player/library/music_library.h"
#include "player/runtime/console.h"

namespace pelorine::player {

/// The music library of a running host: its index in the profile ("library.db"), fed the music
/// folders setting at start and whenever it is written.
///
/// Threads: main thread, except that `changed` runs on the library's worker.
class host_library {
public:
    host_library(const std::filesystem::path& profile_dir, console& out, std::function<void()> changed);

    /// Starts indexing the folders of the music folders setting among `settings` (once they are
    /// restored and the command line's are applied); they must outlive the library.
    void follow(const std::vector<host::cfg_var*>& settings);
    /// A setting was written: a change of the music folders re-indexes what changed.
    void setting_written(const host::guid& setting);

    library::music_library& index() { return library_; }

private:
    void update();

    host::cfg_var* folders_ = nullptr;
    library::music_library library_;
};

}  // namespace pelorine::player
