#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/locations.h"

namespace pelorine::player {

/// The entries of a playlist file's text, in order, as native paths: relative entries are joined
/// to `folder` (the list's own folder), "file://" URLs are decoded, other URLs (http:// and the
/// like) are left out, and every path is tidied lexically ("a/../b" is "b"). M3U texts that are not valid UTF-8 are
/// read as Latin-1 (the older .m3u form); .m3u8 and .pls are UTF-8. Pure function; any thread.
std::vector<std::string> parse_playlist_file(std::string_view text, host::playlist_file_kind kind,
                                             std::string_view folder);

}  // namespace pelorine::player
