#pragma once

#include <string>

namespace pelorine::player::remote {

/// Whether a file name matches one of ";"-separated wildcards (any case, blanks around each
/// trimmed); `if_empty` when there are none.
bool name_matches(const char* masks, const std::string& name, bool if_empty);

/// Whether a resolver keeps a file: it matches the restricting masks (or there are none) and
/// none of the excluding ones.
inline bool name_passes(const char* restrict_mask, const char* exclude_mask, const std::string& name) {
    return name_matches(restrict_mask, name, true) && !name_matches(exclude_mask, name, false);
}

}  // namespace pelorine::player::remote
