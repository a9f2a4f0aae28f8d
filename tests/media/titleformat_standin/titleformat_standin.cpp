/*
 * Expands a title-format text by copying literal parts and replacing each %name% with a value
 * looked up in the item context. Fixed names for path, playback and list position are tried first,
 * then the item's tags, then its technical information. A name that finds nothing gives "?",
 * except that a missing title falls back to the file name.
 */
#include <cmath>

#include "player/titleformat/titleformat.h"

namespace pelorine::titleformat {
namespace {

std::string field(const item_context& item, std::string_view name) {
    auto file_name = [&] {
        // Strips the folder and the last extension: "/m/a.b.wav" gives "a.b". Without a dot the
        // whole name stays.
        auto slash = item.path.find_last_of('/');
        auto base = slash == std::string_view::npos ? item.path : item.path.substr(slash + 1);
        return std::string(base.substr(0, base.find_last_of('.')));
    };
    if (name == "path") return std::string(item.path);
    if (name == "filesize") return item.file_size ? std::to_string(*item.file_size) : "?";
    if (name == "isplaying") return item.playback && item.playback->playing ? "1" : "";
    if (name == "ispaused") return item.playback && item.playback->paused ? "1" : "";
    if (name == "list_index") return item.list_index ? std::to_string(*item.list_index + 1) : "?";
    if (name == "list_total") return item.list_total ? std::to_string(*item.list_total) : "?";
    if (name == "playback_time_seconds")
        return item.playback ? std::to_string(static_cast<long>(item.playback->position_seconds)) : "?";
    if (name == "length_seconds" && item.info) return std::to_string(std::lround(item.info->get_length()));
    if (item.info) {
        if (auto v = item.info->meta_get_first(name)) return v;
        if (auto v = item.info->info_get(name)) return v;
    }
    if (name == "title") return file_name();
    return "?";
}

}  // namespace

void script::format(const item_context& item, std::string& out) const {
    std::string_view t = text_;
    while (!t.empty()) {
        auto pct = t.find('%');
        out.append(t.substr(0, pct));
        if (pct == std::string_view::npos) break;
        auto end = t.find('%', pct + 1);
        // A percent sign without a partner ends the output there: "a%b" gives "a".
        if (end == std::string_view::npos) break;
        out += field(item, t.substr(pct + 1, end - pct - 1));
        t.remove_prefix(end + 1);
    }
}

std::shared_ptr<const script> compile(std::string_view text) {
    return std::make_shared<const script>(std::string(text));
}

}  // namespace pelorine::titleformat
