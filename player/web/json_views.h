#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "player/runtime/console.h"
#include "player/runtime/dialogs.h"

namespace pelorine::player::web {

/// {"sequence", "time" (ms since the epoch), "stamp" ("HH:MM:SS.mmm"), "error", "text"}
nlohmann::json line_json(const console::line& l);
/// {"dialog", "width", "height", "font", "font_points", "enabled", "controls": [...]}
nlohmann::json dialog_json(const dialog_state& d);
/// {"title", "folder", "parent", "subfolders"}
nlohmann::json chooser_json(const chooser_state& c);

/// {"branches": [{"guid", "name", "parent"}], "pages": [{"guid", "name", "parent"}]} from the
/// registered preferences pages and the host's own branches. Main thread.
nlohmann::json preferences_tree_json();

/// A title-formatting script formatted against the playing track, or a sample item when nothing
/// plays. Main thread.
struct preview {
    std::string text;
    bool playing = false;
    /// The sample's fields (name, value), for the page to show what the script saw.
    std::vector<std::pair<std::string, std::string>> sample;
};
preview format_preview(const std::string& script);

}  // namespace pelorine::player::web
