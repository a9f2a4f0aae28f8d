#pragma once

#include <string>

namespace pelorine::player {

/// Whether a folder is, or is below, one of the kernel's own file systems (/proc, /sys, /dev) once
/// links are resolved: never music, and full of files that are endless, change as they are read,
/// or reach the whole system (/proc/self/root is "/"). The folder chooser does not offer them and
/// the web's music routes do not take them as music folders. Any thread.
bool is_system_folder(const std::string& path);

}  // namespace pelorine::player
