#pragma once

// The component's settings are process-wide objects: tests put them back between cases.

#include "component/settings.h"

namespace component_tests {

/// Puts every setting back to its default.
inline void restore_default_settings() {
    using namespace pelorine;
    cfg_com_port = "COM4";
    cfg_music_directory = "H:\\mp3";
    cfg_title_format = "$if2(%artist% - %title%, %_filename_ext%)";
    cfg_auto_connect = 0;
    cfg_random_next = 0;
    cfg_use_specific_playlist = 0;
    cfg_playlist_index = 0;
}

}  // namespace component_tests
