#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelorine::player::remote {

/// The native path of a location: "file://" + a native or phone-form path, or a bare path.
/// Nothing for another scheme, an empty or relative path, or one with a NUL in it.
std::optional<std::string> native_path_of_location(std::string_view location);

}  // namespace pelorine::player::remote
