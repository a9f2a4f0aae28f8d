/*
 * Swaps the held descriptor, closing the old one unless both match.
 */
#include <unistd.h>

#include "host/helpers.h"

namespace host {

void unique_fd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

}  // namespace host
