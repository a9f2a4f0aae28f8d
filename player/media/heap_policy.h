#pragma once

namespace pelorine::player {

/// Fixes glibc's thresholds for handing memory back at their starting values (128 KiB). Left to
/// themselves they rise with the first large block freed (a file read whole by a tag thread), up
/// to tens of megabytes, and then the arena of each tag-reading thread keeps megabytes of freed
/// memory resident for good (malloc_trim does not shrink the top of a thread's arena). With the
/// thresholds fixed, large blocks are mapped on their own and every arena gives back what it no
/// longer uses. Process-wide and idempotent; call before threads start.
void keep_heap_lean() noexcept;

}  // namespace pelorine::player
