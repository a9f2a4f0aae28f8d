/*
 * Turns console lines, dialogs, folder choosers and the preferences tree into JSON, and formats a
 * title script for preview. The line, dialog and chooser builders work only from the state they
 * are given, while the tree and the preview ask the host. The preview tries the playing track
 * first and falls through to a built-in sample both when nothing is formatted and when a service
 * throws.
 */
#include "player/web/json_views.h"

#include <chrono>

#include "host/core.h"
#include "host/services/component_services.h"
#include "host/services/file_info.h"
#include "host/services/playback_control.h"
#include "host/services/titleformat_compiler.h"
#include "player/runtime/preferences.h"
#include "player/titleformat/titleformat.h"

namespace pelorine::player::web {

using nlohmann::json;

json line_json(const console::line& l) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(l.time.time_since_epoch()).count();
    // Trailing spaces are cut below, so "12:34:56.789 " goes out as "12:34:56.789"; the emptiness
    // test must come first, because back() on an empty string is undefined.
    auto stamp = console::time_stamp(l.time);
    while (!stamp.empty() && stamp.back() == ' ') stamp.pop_back();
    return {{"sequence", l.sequence}, {"time", ms}, {"stamp", stamp}, {"error", l.error}, {"text", l.text}};
}

json dialog_json(const dialog_state& d) {
    json controls = json::array();
    for (const auto& c : d.controls) {
        json j{{"index", c.index},      {"id", c.id},         {"kind", c.kind},
               {"text", c.text},        {"x", c.x},           {"y", c.y},
               {"width", c.width},      {"height", c.height}, {"enabled", c.enabled},
               {"tab_stop", c.tab_stop}};
        // The keys for one kind are absent from the others, so a reader has to look at "kind"
        // before it asks for "checked", "items" or "selected".
        if (c.kind == "checkbox") j["checked"] = c.checked;
        if (c.kind == "combobox") {
            j["items"] = c.items;
            j["selected"] = c.selected;
        }
        controls.push_back(std::move(j));
    }
    return {{"dialog", d.id},
            {"width", d.width},
            {"height", d.height},
            {"font", d.font},
            {"font_points", d.point_size},
            {"enabled", d.enabled},
            {"controls", std::move(controls)}};
}

json chooser_json(const chooser_state& c) {
    return {{"title", c.title}, {"folder", c.folder}, {"parent", c.parent}, {"subfolders", c.subfolders}};
}

json preferences_tree_json() {
    json branches = json::array();
    json pages = json::array();
    for (const auto& n : preferences_tree()) {
        // Nodes go out as two flat lists linked by guid; a parent equal to a default-constructed
        // guid becomes null, which marks a top-level node.
        json parent = n.parent == host::guid{} ? json(nullptr) : json(n.parent.to_string());
        (n.is_page ? pages : branches).push_back({{"guid", n.guid.to_string()}, {"name", n.name}, {"parent", parent}});
    }
    return {{"branches", std::move(branches)}, {"pages", std::move(pages)}};
}

preview format_preview(const std::string& script) {
    preview p;
    // Compiled outside the try block because the sample path below needs it even when the host's
    // own compiler is not there.
    auto compiled = titleformat::compile(script);
    try {
        auto playback = host::standard_api_create<host::playback_control>();
        auto compiler = host::standard_api_create<host::titleformat_compiler>();
        host::titleformat_object_ptr object;
        compiler->compile(object, script.c_str());
        // False leads on to the sample, as an exception does; on true the sample list stays empty,
        // so a caller can tell the two results apart.
        if (playback->playback_format_title(nullptr, p.text, object, nullptr,
                                            host::playback_control::display_level::all)) {
            p.playing = true;
            return p;
        }
    } catch (const std::exception&) {
        // A host without the player services formats against the sample.
    }
    // Both tables are read twice, once to fill the item and once to fill p.sample, so the fields
    // listed match those the script was given.
    static const std::pair<const char*, const char*> meta[] = {
        {"artist", "The Lanterns"}, {"album", "Harbour Lights"},
        {"title", "Northern Sky"},  {"date", "2019"},
        {"genre", "Folk"},          {"tracknumber", "3"},
        {"totaltracks", "11"},      {"album artist", "The Lanterns"}};
    static const std::pair<const char*, const char*> info[] = {
        {"codec", "FLAC"}, {"bitrate", "912"}, {"samplerate", "44100"}, {"channels", "2"}, {"bitspersample", "16"}};
    static const std::string path = "/home/user/Music/The Lanterns/Harbour Lights/03 Northern Sky.flac";
    host::file_info sample;
    for (auto [k, v] : meta) sample.meta_set(k, v);
    for (auto [k, v] : info) sample.info_set(k, v);
    sample.set_length(227.4);
    titleformat::item_context item;
    // The item only points at the sample, which must therefore stay alive until format() has
    // returned.
    item.info = &sample;
    item.path = path;
    item.file_size = 26'734'112;
    item.list_index = 2;
    item.list_total = 11;
    compiled->format(item, p.text);
    for (auto [k, v] : meta) p.sample.emplace_back(k, v);
    for (auto [k, v] : info) p.sample.emplace_back(k, v);
    p.sample.emplace_back("path", path);
    // Written by hand, not derived: 227.4 seconds is 3 minutes and 47.4 seconds, so a change to
    // set_length() above needs the same change here.
    p.sample.emplace_back("length", "3:47");
    return p;
}

}  // namespace pelorine::player::web
