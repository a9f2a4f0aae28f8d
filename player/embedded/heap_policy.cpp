/*
 * Fixes glibc's mmap and trim thresholds and turns fast bins off, for the whole process.
 */
#include "player/embedded/heap_policy.h"

#include <malloc.h>

namespace pelorine::player {

void keep_heap_lean() noexcept {
    constexpr int threshold_bytes = 128 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, threshold_bytes);
    ::mallopt(M_TRIM_THRESHOLD, threshold_bytes);
    ::mallopt(M_MXFAST, 0);
}

}  // namespace pelorine::player
