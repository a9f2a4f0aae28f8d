#include "player/store/profile_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace pelorine::player::store {
namespace {

/// The id in the lock file; 0 when it holds none (yet).
pid_t read_holder(int fd) {
    char buffer[32] = {};
    ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return 0;
    long value = 0;
    for (ssize_t i = 0; i < n && buffer[i] >= '0' && buffer[i] <= '9'; ++i) value = value * 10 + (buffer[i] - '0');
    return static_cast<pid_t>(value);
}

}  // namespace

profile_lock::result profile_lock::take(const std::filesystem::path& dir) {
    result r;
    auto path = dir / lock_file_name;
    host::unique_fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        r.error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return r;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            r.error = "cannot lock " + path.string() + ": " + std::strerror(errno);
            return r;
        }
        r.what = outcome::held_elsewhere;
        // The holder writes its id right after it took the lock; give it that moment.
        for (int i = 0; i < 50 && (r.holder = read_holder(fd.get())) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return r;
    }
    std::string line = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.get(), 0) != 0 ||
        ::pwrite(fd.get(), line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
        r.error = "cannot write " + path.string() + ": " + std::strerror(errno);
        // The lock itself holds: only the id is missing for a second host's message.
    }
    r.what = outcome::locked;
    r.lock.reset(new profile_lock(std::move(fd)));
    return r;
}

}  // namespace pelorine::player::store
