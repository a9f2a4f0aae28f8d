#pragma once

// A scratch folder for the fuzz targets that work on real files: on a memory file system when
// there is one, made once per process and emptied by the target between inputs.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace fuzz_support {

inline const std::string& scratch_dir() {
    static const std::string dir = [] {
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/pelorine-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return dir;
}

/// Removes everything inside the scratch folder (the folder stays).
inline void empty_scratch_dir() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(scratch_dir(), ec)) std::filesystem::remove_all(e, ec);
}

}  // namespace fuzz_support
