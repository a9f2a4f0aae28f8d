/*
 * Ties the music library to the host's settings: it picks out the music folders setting, and hands
 * its folders to the library at the start and on each later write.
 */
#include "player/host_library.h"

#include "host/locations.h"
#include "host/music_folders.h"

namespace pelorine::player {

// The log callback keeps a reference to `out`, so the console must outlive the library.
host_library::host_library(const std::filesystem::path& profile_dir, console& out, std::function<void()> changed)
    : library_(profile_dir / "library.db",
               library::music_library::callbacks{
                   [&out](bool error, const std::string& text) { error ? out.error(text) : out.print(text); },
                   std::move(changed), [](std::string_view name) { return host::is_audio_file_name(name); }}) {}

// The setting is found by name and kind. When none matches, update() gives the library an empty
// folder list.
void host_library::follow(const std::vector<host::cfg_var*>& settings) {
    for (auto* s : settings)
        if (s->name() == "music_directory" && s->get_kind() == host::cfg_var::kind::text) folders_ = s;
    update();
}

void host_library::setting_written(const host::guid& setting) {
    // Until follow() has found the setting, `folders_` is null and writes are ignored.
    if (folders_ && folders_->get_guid() == setting) update();
}

void host_library::update() {
    if (!folders_) return library_.set_folders({});
    auto data = folders_->get_data();
    library_.set_folders(split_music_folders(std::string(data.begin(), data.end())));
}

}  // namespace pelorine::player
