// The paired devices: the preferences list them with their last use, and removing one refuses its
// token from the next request on.

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "player/web/access.h"
#include "player/web/guarded_server.h"
#include "player/web/http_json.h"
#include "player/web/web_server.h"

namespace pelorine::player::web {

// Both handlers capture this and use access_ when a request arrives, so this object must live as
// long as the server can call them.
void web_server::add_access_routes(httplib::Server& s) {
    s.Get("/api/devices", [this](const httplib::Request& req, httplib::Response& res) {
        // Empty for the main token, which belongs to no paired device. Ids are 16 digits long, so
        // in that case no entry is marked as "this".
        const auto mine = access_->device_of(token_of(req.get_header_value("Authorization"),
                                                      req.get_param_value("token"), req.get_header_value("Cookie")));
        nlohmann::json list = nlohmann::json::array();
        for (const auto& d : access_->devices())
            list.push_back({{"id", d.id},
                            {"name", d.name},
                            {"paired", d.paired},
                            {"last_used", d.last_used},
                            {"this", d.id == mine}});
        send_json(res, nlohmann::json{{"devices", std::move(list)}, {"kept", access_->kept()}});
    });

    // The pattern admits just the form of id that the store makes, the first 16 lower-case
    // hexadecimal digits of a token's hash.
    s.Delete(R"(/api/devices/([0-9a-f]{16}))", [this](const httplib::Request& req, httplib::Response& res) {
        // Removing the same id a second time ends here too, since the first removal left nothing
        // to match.
        if (!access_->remove(req.matches[1].str())) return send_error(res, 404, "no such paired device");
        send_json(res, nlohmann::json{{"removed", req.matches[1].str()}});
    });
}

}  // namespace pelorine::player::web
