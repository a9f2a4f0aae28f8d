#pragma once

// The temporary folder of tests/support under the names the protocol tests use: paths as text,
// and files of a given size.

#include <cstdint>
#include <string>

#include "tests/support/temp_dir.h"

namespace protocol_test {

class temp_tree : public test_support::temp_dir {
public:
    temp_tree() : temp_dir("protocol") {}

    /// The native path of the folder, or of `relative` in it.
    std::string path(const std::string& relative = "") const {
        return relative.empty() ? temp_dir::path().string() : *this / relative;
    }
    /// A file of `size` bytes (sparse).
    void file(const std::string& relative, std::uintmax_t size = 0) const { sized_file(relative, size); }
};

}  // namespace protocol_test
