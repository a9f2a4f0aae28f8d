#include "player/embedded/playlist_files.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>

#include "host/utf8.h"

namespace pelorine::player {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    // Latin-1 bytes are the code points U+0000 to U+00FF.
    for (unsigned char c : s) host::append_utf8(out, c);
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        int hi, lo;
        if (s[i] == '%' && i + 2 < s.size() && (hi = hex_value(s[i + 1])) >= 0 && (lo = hex_value(s[i + 2])) >= 0) {
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool has_scheme(std::string_view s) {
    auto colon = s.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    return std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

/// The native path of one entry, or empty when the entry names no local file.
std::string entry_path(std::string_view entry, std::string_view folder) {
    entry = trim(entry);
    if (entry.empty()) return {};
    if (starts_with_ci(entry, "file://")) {
        auto rest = entry.substr(7);
        // "file://localhost/x" and "file:///x" both name /x.
        if (starts_with_ci(rest, "localhost/")) rest.remove_prefix(9);
        auto path = percent_decode(rest);
        bool usable = !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
        return usable ? std::filesystem::path(path).lexically_normal().string() : std::string{};
    }
    if (has_scheme(entry)) return {};
    // A NUL would end the path early wherever it is opened, naming another file: leave it out.
    if (entry.find('\0') != std::string_view::npos) return {};
    std::string path(entry);
    // Lists written on Windows separate folders with backslashes.
    if (path.find('\\') != std::string::npos && path.find('/') == std::string::npos)
        std::replace(path.begin(), path.end(), '\\', '/');
    if (path.front() != '/') {
        std::string joined(folder);
        if (!joined.empty() && joined.back() != '/') joined.push_back('/');
        path = joined + path;
    }
    // "lists/../Jazz/x.wav" is shown and stored as "Jazz/x.wav". A path without "//" or "/." that
    // does not start with "." has nothing to tidy (the common case, and the costly part of a long
    // list).
    if (path.front() != '.' && path.find("//") == std::string::npos && path.find("/.") == std::string::npos)
        return path;
    auto normal = std::filesystem::path(path).lexically_normal().string();
    return normal.empty() ? path : normal;
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        f(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

}  // namespace

std::vector<std::string> parse_playlist_file(std::string_view text, host::playlist_file_kind kind,
                                             std::string_view folder) {
    std::string converted;
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    } else if (kind == host::playlist_file_kind::m3u && !host::is_valid_utf8(text)) {
        converted = latin1_to_utf8(text);
        text = converted;
    }

    std::vector<std::string> out;
    if (kind == host::playlist_file_kind::pls) {
        // FileN=... lines, in the order of N; Title and Length lines are not needed.
        std::map<long, std::string> files;
        for_each_line(text, [&](std::string_view line) {
            line = trim(line);
            auto eq = line.find('=');
            if (eq == std::string_view::npos || !starts_with_ci(line, "file")) return;
            auto number = trim(line.substr(4, eq - 4));
            long n = 0;
            auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
            if (ec != std::errc{} || end != number.data() + number.size()) return;
            if (auto path = entry_path(line.substr(eq + 1), folder); !path.empty()) files[n] = std::move(path);
        });
        for (auto& [n, path] : files) out.push_back(std::move(path));
        return out;
    }
    for_each_line(text, [&](std::string_view line) {
        line = trim(line);
        if (line.empty() || line.front() == '#') return;
        if (auto path = entry_path(line, folder); !path.empty()) out.push_back(std::move(path));
    });
    return out;
}

}  // namespace pelorine::player
