#pragma once

// A directory tree under /tmp that a test builds and that is removed with it.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace protocol_test {

class temp_tree {
public:
    temp_tree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pelorine-protocol-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    ~temp_tree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    temp_tree(const temp_tree&) = delete;
    temp_tree& operator=(const temp_tree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::string path(const std::string& relative = "") const {
        return relative.empty() ? root_.string() : (root_ / relative).string();
    }

    void dir(const std::string& relative) const { std::filesystem::create_directories(root_ / relative); }
    /// A file of `size` bytes; sparse, so that sizes of gigabytes cost nothing.
    void file(const std::string& relative, std::uintmax_t size = 0) const {
        const auto p = root_ / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p).put('x');
        std::filesystem::resize_file(p, size);
    }

private:
    std::filesystem::path root_;
};

}  // namespace protocol_test
