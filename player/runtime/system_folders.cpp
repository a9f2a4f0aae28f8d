/*
 * Judges a resolved path by its first name below the root: /sys/class counts, /system does not.
 */
#include "player/runtime/system_folders.h"

#include <filesystem>
#include <system_error>

namespace pelorine::player {

bool is_system_folder(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    auto real = fs::weakly_canonical(fs::path(path), ec);
    // Links stay unresolved here, but dots are folded: /tmp/../proc becomes /proc.
    if (ec) real = fs::path(path).lexically_normal();
    auto it = real.begin();
    if (it == real.end() || *it != "/") return false;
    if (++it == real.end()) return false;
    return *it == "proc" || *it == "sys" || *it == "dev";
}

}  // namespace pelorine::player
