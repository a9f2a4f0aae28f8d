#pragma once

#include "host/cfg_var.h"

namespace pelorine {

// The component's settings, kept by the host's configuration store under their GUIDs. Created with
// their defaults when the module loads; the host restores the stored values before the start-up
// call. The names are those of the host's command line (pelorine --set com_port=/dev/rfcomm0).
// Main thread only, like every setting.

/// The serial port of the phone's link: a device name or path.
extern host::cfg_string cfg_com_port;
/// The music folders the phone may browse, separated by ";".
extern host::cfg_string cfg_music_directory;
/// The title-format script of the titles sent to the phone.
extern host::cfg_string cfg_title_format;
/// Nonzero: activate the link at start-up.
extern host::cfg_int_t cfg_auto_connect;
/// Nonzero: the phone's "next" jumps to a random track while a shuffle order is active.
extern host::cfg_int_t cfg_random_next;
/// Nonzero: make playlist cfg_playlist_index the active one before every command from the phone.
extern host::cfg_int_t cfg_use_specific_playlist;
/// 0-based index of that playlist; passed to the host as stored, without a range check.
extern host::cfg_int_t cfg_playlist_index;

}  // namespace pelorine
