#pragma once

// Temporary folders for tests and benchmarks, and the one-line file writes that fill them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

/// A fresh folder "pelorine-<name>-XXXXXX", removed with everything in it on destruction, even
/// where a test took the access rights away from folders inside it.
class temp_dir {
public:
    /// In parent; the system's temporary folder when parent is empty.
    explicit temp_dir(std::string_view name = "test", const std::filesystem::path& parent = {});
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// path() / relative, as text (nothing is made).
    std::string operator/(std::string_view relative) const { return (path_ / relative).string(); }

    // Each of these takes a path relative to the folder, with "/" between names, makes the
    // folders on the way, throws when that fails, and returns the native path.
    /// A folder.
    std::string dir(std::string_view relative) const;
    /// A file with these contents.
    std::string file(std::string_view relative, std::string_view contents = {}) const;
    /// A file of `size` bytes; sparse, so that sizes of gigabytes cost nothing.
    std::string sized_file(std::string_view relative, std::uintmax_t size) const;
    /// A symbolic link to target.
    std::string symlink(std::string_view relative, const std::filesystem::path& target) const;
    /// Takes every access right away from a folder; the destructor gives them back.
    void lock(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

/// Writes contents to a file, replacing it, and makes its folders; throws when that fails.
void write_file(const std::filesystem::path& file, std::string_view contents = {});

}  // namespace test_support
