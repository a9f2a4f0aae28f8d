/*
 * Turns values into HTTP answers and request bodies into JSON objects; errors go out through
 * send_json too, so they share its replacement of invalid UTF-8 and its no-store header.
 */
#include "player/web/http_json.h"

#include <httplib.h>

namespace pelorine::player::web {

using nlohmann::json;

std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void send_json(httplib::Response& res, const json& body, int status) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(json_text(body), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
    send_json(res, json{{"error", message}}, status);
}

std::optional<json> json_body(const httplib::Request& req, httplib::Response& res) {
    // With exceptions off, a malformed or empty body comes back as a discarded value instead of
    // throwing.
    auto body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
        send_error(res, 400, "the body is not JSON");
        return std::nullopt;
    }
    if (!body.is_object()) {
        send_error(res, 400, "the body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

}  // namespace pelorine::player::web
