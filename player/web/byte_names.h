#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pelorine::player::web {

/// File names are bytes, and JSON text is UTF-8: a name in another encoding ("caf\xe9.wav") goes
/// out with U+FFFD in its text, which no longer names the file. Such a name also goes out in this
/// form, which the routes that take a path accept back: the name's valid UTF-8 as it is, each other
/// byte and each "%" as %XX ("caf%E9.wav", "100%25.flac").
std::string exact_name(std::string_view bytes);
/// The bytes of a name in that form; nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> bytes_of_exact_name(std::string_view text);

/// Sets j[key] to a name, and j[key + "_bytes"] to its exact form when the name is not valid
/// UTF-8 (only then, so that answers about ordinary names stay as they were).
void put_name(nlohmann::json& j, const std::string& key, const std::string& name);

}  // namespace pelorine::player::web
