/*
 * Turns one stat() call into a comparable identity, without opening the file.
 */
#include "player/art/file_identity.h"

#include <sys/stat.h>

namespace pelorine::player::art {

std::optional<file_identity> identity_of(const std::string& path) {
    struct stat st {};
    // Any failure ends here, a folder without search permission as much as a missing file.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return file_identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                         static_cast<std::uint64_t>(st.st_size),
                         static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace pelorine::player::art
