// Reads any bytes as a playlist file. The first byte picks the kind of list and the folder it lies
// in; the rest is the file's text. Whatever the text, every entry must come out as a tidy path,
// absolute when the folder is, and an .m3u that is valid UTF-8 must read as the same .m3u8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/utf8.h"
#include "player/embedded/playlist_files.h"

namespace {

using host::playlist_file_kind;

constexpr playlist_file_kind kinds[] = {playlist_file_kind::m3u, playlist_file_kind::m3u8, playlist_file_kind::pls};
// Folders as the list's own place on disk gives them: plain, with a trailing separator, the root,
// untidy, and none at all.
constexpr std::string_view folders[] = {"/music/lists", "/music/lists/", "/", "/music/./a/../lists", ""};

void check_entries(const std::vector<std::string>& entries, std::string_view folder) {
    for (const auto& e : entries) {
        if (e.empty()) std::abort();
        if (!folder.empty() && e.front() != '/') std::abort();
        // Tidying twice changes nothing: no "." or ".." is left, no doubled separator.
        if (std::filesystem::path(e).lexically_normal().string() != e) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto kind = kinds[data[0] % std::size(kinds)];
    const auto folder = folders[(data[0] / std::size(kinds)) % std::size(folders)];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto entries = pelorine::player::parse_playlist_file(text, kind, folder);
    check_entries(entries, folder);

    if (kind != playlist_file_kind::pls && host::is_valid_utf8(text)) {
        const auto other = kind == playlist_file_kind::m3u ? playlist_file_kind::m3u8 : playlist_file_kind::m3u;
        if (pelorine::player::parse_playlist_file(text, other, folder) != entries) std::abort();
    }
    return 0;
}
