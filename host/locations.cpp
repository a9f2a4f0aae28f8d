/*
 * Classifies locations and file names for callers that add or list music. A location is reduced to
 * an absolute native path or refused, and the file system is consulted only when the text holds a
 * backslash. Wildcard masks are split once by parse, and keeps then tests each name against the
 * stored lists. The audio and playlist checks both compare the lower-case extension that
 * extension_of writes into their local buffer.
 */
#include "host/locations.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "host/helpers.h"

namespace host {
namespace {
// Compared exactly with extension_of's result, so entries must be lower case, without the dot and
// at most 15 characters.
constexpr std::array<std::string_view, 17> audio_extensions = {"mp3", "flac", "ogg", "oga", "opus", "wav",
                                                               "m4a", "mp4",  "aac", "wma", "ape",  "wv",
                                                               "mpc", "aiff", "aif", "mka", "dsf"};
std::vector<std::string> split_mask(const char* mask) {
    std::vector<std::string> out;
    if (!mask) return out;
    std::string_view m(mask);
    while (!m.empty()) {
        auto semi = m.find(';');
        auto part = m.substr(0, semi);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        if (!part.empty()) out.emplace_back(part);
        if (semi == std::string_view::npos) break;
        m.remove_prefix(semi + 1);
    }
    return out;
}

bool matches_any(const std::vector<std::string>& patterns, const std::string& name) {
    // An empty list matches nothing, which keeps relies on for both of its lists.
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return ::fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0; });
}

}  // namespace

std::optional<std::string> native_path_of_location(std::string_view location) {
    constexpr std::string_view file_scheme = "file://";
    std::string_view rest;
    if (location.starts_with(file_scheme)) {
        rest = location.substr(file_scheme.size());
    } else if (location.find("://") == std::string_view::npos) {
        rest = location;
    } else {
        return std::nullopt;
    }
    if (rest.empty() || rest.find('\0') != std::string_view::npos) return std::nullopt;
    std::string literal(rest);
    std::error_code ec;
    // A POSIX name may itself hold a backslash, so an existing literal path wins. With the
    // error_code a failed lookup counts as absent instead of throwing.
    if (literal.find('\\') != std::string::npos && !std::filesystem::exists(literal, ec)) literal = native_path(rest);
    // Tested after conversion: "\m\a.mp3" passes as "/m/a.mp3", while "C:\a.mp3" becomes
    // "C:/a.mp3" and is refused.
    if (literal.empty() || literal.front() != '/') return std::nullopt;
    return literal;
}

name_masks name_masks::parse(const char* restrict_mask, const char* exclude_mask) {
    // The flag comes from the raw text: " ; " gives an empty list but still restricts.
    return {split_mask(restrict_mask), split_mask(exclude_mask), restrict_mask && *restrict_mask};
}

bool name_masks::keeps(std::string_view path) const {
    if (!restricted && exclude.empty()) return true;
    auto slash = path.find_last_of('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (restricted && !matches_any(restrict_to, name)) return false;
    return !matches_any(exclude, name);
}

std::string_view extension_of(std::string_view name, char (&buffer)[16]) {
    auto slash = name.find_last_of('/');
    auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dot = base.find_last_of('.');
    // A leading dot marks a hidden file, so ".mp3" has no extension.
    if (dot == std::string_view::npos || dot == 0) return {};
    auto ext = base.substr(dot + 1);
    if (ext.size() >= sizeof buffer) return {};
    for (std::size_t i = 0; i < ext.size(); ++i)
        buffer[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(ext[i])));
    // The view points into the caller's buffer, without a terminating NUL, and is valid only as
    // long as that buffer.
    return {buffer, ext.size()};
}

bool is_audio_file_name(std::string_view name) {
    char buffer[16];
    auto ext = extension_of(name, buffer);
    return !ext.empty() && std::find(audio_extensions.begin(), audio_extensions.end(), ext) != audio_extensions.end();
}

playlist_file_kind playlist_kind_of(std::string_view name) {
    char buffer[16];
    auto ext = extension_of(name, buffer);
    if (ext == "m3u") return playlist_file_kind::m3u;
    if (ext == "m3u8") return playlist_file_kind::m3u8;
    if (ext == "pls") return playlist_file_kind::pls;
    return playlist_file_kind::none;
}

}  // namespace host
