#pragma once

#include <string_view>

namespace pelorine::player::web {

/// A file of the web interface, embedded in the program when it is built (player/web/assets/ and
/// the title-formatting guide from docs/).
struct asset {
    std::string_view name;
    std::string_view content_type;
    std::string_view body;
};

/// The asset with this file name ("index.html", "app.js", ...); null when there is none.
const asset* find_asset(std::string_view name);

}  // namespace pelorine::player::web
