/*
 * Provides one process-wide recursive mutex, created on the first call.
 */
#include "player/media/metadb.h"

namespace pelorine::player {

std::recursive_mutex& metadb_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace pelorine::player
