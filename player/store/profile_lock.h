#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/helpers.h"

namespace pelorine::player::store {

/// The lock file's name inside the profile folder.
inline constexpr const char* lock_file_name = "pelorine.lock";

/// One host per profile folder: an exclusive flock on the folder's lock file, which holds the
/// holder's process id as a decimal line. The lock goes with the process (also when it is killed);
/// the file stays behind and the next holder writes its own id. Owned by one thread.
class profile_lock {
public:
    enum class outcome {
        /// This process holds the lock now.
        locked,
        /// Another process holds it; `holder` is its id (0 when it wrote none).
        held_elsewhere,
        /// The lock file cannot be made or locked here (`error` says why).
        failed,
    };

    struct result {
        outcome what = outcome::failed;
        std::unique_ptr<profile_lock> lock;
        pid_t holder = 0;
        std::string error;
    };

    /// Takes the lock of `dir` (an existing folder) without waiting. A lock held elsewhere leaves
    /// the file as it is.
    static result take(const std::filesystem::path& dir);

    profile_lock(const profile_lock&) = delete;
    profile_lock& operator=(const profile_lock&) = delete;

private:
    explicit profile_lock(host::unique_fd fd) : fd_(std::move(fd)) {}
    host::unique_fd fd_;
};

}  // namespace pelorine::player::store
