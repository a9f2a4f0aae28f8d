#pragma once

#include <mutex>

namespace pelorine::player {

/// The lock that guards every track's information (the host's metadata lock). Any thread.
/// The embedded player's tracks never change their information after they are made, so the lock
/// mostly serves callers that copy information under it as the host interface asks.
std::recursive_mutex& metadb_mutex();

}  // namespace pelorine::player
