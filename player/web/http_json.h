#pragma once

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace pelorine::player::web {

/// The answer of a request whose work the main thread never took up: the server stopped first, or
/// the main thread was held too long elsewhere (503).
inline constexpr const char* unavailable = "the host is shutting down, or too busy to answer";

/// JSON text of a value whatever bytes its strings hold: a byte that is not part of valid UTF-8
/// (a file name or tag in another encoding) becomes U+FFFD instead of failing the whole answer.
std::string json_text(const nlohmann::json& value);

/// Answers body as JSON that no cache keeps.
void send_json(httplib::Response& res, const nlohmann::json& body, int status = 200);
/// Answers {"error": message}.
void send_error(httplib::Response& res, int status, const std::string& message);
/// The request's body as a JSON object; answers 400 and gives nothing when it is not one.
std::optional<nlohmann::json> json_body(const httplib::Request& req, httplib::Response& res);

/// A whole number written in decimal digits and nothing else (a path part, a parameter).
template <class T>
std::optional<T> number_of(const std::string& text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace pelorine::player::web
