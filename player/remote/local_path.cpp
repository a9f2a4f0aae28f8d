/*
 * Reduces a location to an absolute native path or to nothing. %XX escapes are not decoded here,
 * so "%20" stays three characters.
 */
#include "player/remote/local_path.h"

#include <filesystem>

#include "host/helpers.h"

namespace pelorine::player::remote {
namespace fs = std::filesystem;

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
    // An error from fs::exists goes here and is not thrown; it counts as "not there", so the
    // conversion is tried.
    std::error_code ec;
    // A phone-form path ("\"-separated) is taken as it is where such a file exists.
    if (literal.find('\\') != std::string::npos && !fs::exists(literal, ec)) literal = host::native_path(rest);
    // Tested after the conversion, so that its result has to be absolute too.
    if (literal.empty() || literal.front() != '/') return std::nullopt;
    return literal;
}

}  // namespace pelorine::player::remote
