#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pelorine::player::art {

/// What tells one version of a file from another without reading it: a file replaced, rewritten
/// or retagged has another identity. Plain data.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    /// Nanoseconds since the epoch.
    std::int64_t mtime_ns = 0;

    bool operator==(const file_identity&) const = default;
};

/// The identity of the file or folder at path (following links); nothing when it is not there.
/// Any thread.
std::optional<file_identity> identity_of(const std::string& path);

}  // namespace pelorine::player::art
