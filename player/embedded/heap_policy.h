#pragma once

namespace pelorine::player {

/// Sets glibc's heap so that what a playlist took goes back to the system when it goes. Items are
/// made on the add's and the tag readers' threads, so their memory lies in those threads' arenas,
/// whose free top malloc_trim never shrinks; only a free that merges into that top does. So:
/// the thresholds for handing memory back are fixed at their starting values (128 KiB; left to
/// themselves they rise to tens of megabytes with the first large block freed, a file read whole),
/// and small blocks are not held back in fast bins (where they would keep the blocks around them
/// from merging, until a trim that then leaves the merged top resident). Process-wide and
/// idempotent; call before threads start.
void keep_heap_lean() noexcept;

}  // namespace pelorine::player
