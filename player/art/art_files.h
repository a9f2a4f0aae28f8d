#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "player/art/picture.h"

namespace pelorine::player::art {

/// A folder of picture files for programs that take a picture by its file (the desktop's media
/// widgets, through MPRIS): each picture once, named by its validator, the least recently used
/// removed beyond the bounds. Owned by one thread (the art worker).
class art_files {
public:
    /// Made when first written to.
    explicit art_files(std::filesystem::path folder, std::size_t max_files = 64,
                       std::size_t max_bytes = 32 * 1024 * 1024);

    /// The file that holds the picture, written when it is not there yet; empty when it cannot be
    /// written.
    std::filesystem::path file_of(const picture& p);

    const std::filesystem::path& folder() const { return folder_; }

private:
    /// Removes the least recently used files beyond the bounds, keeping `keep`.
    void trim(const std::filesystem::path& keep);

    std::filesystem::path folder_;
    std::size_t max_files_;
    std::size_t max_bytes_;
};

}  // namespace pelorine::player::art
