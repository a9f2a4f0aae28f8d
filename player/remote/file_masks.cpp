/*
 * Tries a file name against a list of wildcards, cutting off one at a time until one fits.
 */
#include "player/remote/file_masks.h"

#include <fnmatch.h>

#include <string_view>

namespace pelorine::player::remote {

bool name_matches(const char* masks, const std::string& name, bool if_empty) {
    if (!masks || !*masks) return if_empty;
    std::string_view m(masks);
    while (!m.empty()) {
        auto semi = m.find(';');
        std::string part(m.substr(0, semi));
        part.erase(0, part.find_first_not_of(' '));
        part.erase(part.find_last_not_of(' ') + 1);
        // Empty parts, as in "*.mp3;;*.ogg", are passed over. Without FNM_PERIOD, "*" also matches
        // a name that starts with a dot.
        if (!part.empty() && ::fnmatch(part.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
        if (semi == std::string_view::npos) break;
        m.remove_prefix(semi + 1);
    }
    return false;
}

}  // namespace pelorine::player::remote
