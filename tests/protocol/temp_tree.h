#pragma once

// A directory tree under /tmp that a test builds and that is removed with it.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace protocol_test {

class temp_tree {
public:
    const std::filesystem::path& root() const { return dir_.path(); }
    std::string path(const std::string& relative = "") const {
        return relative.empty() ? root().string() : dir_ / relative;
    }

    void dir(const std::string& relative) const { std::filesystem::create_directories(root() / relative); }
    /// A file of `size` bytes; sparse, so that sizes of gigabytes cost nothing.
    void file(const std::string& relative, std::uintmax_t size = 0) const {
        const auto p = root() / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p).put('x');
        std::filesystem::resize_file(p, size);
    }

private:
    test_support::temp_dir dir_{"protocol"};
};

}  // namespace protocol_test
