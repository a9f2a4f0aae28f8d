/*
 * Builds the JSON views of playback, playlists, items and settings from the host's services, and
 * sends what changed to the event hub. The services are looked up anew for each view, and a
 * missing one leaves default values or no result. check() finds changes by comparing serialized
 * text with what was last published, while changed() goes by the flags it is given. Both leave
 * copies under greeting_mutex_, from which greeting() serves a newly opened stream. Titles come
 * from a small cache of compiled scripts, and filter_json() keeps folded search texts until an
 * edit drops them.
 */
#include "player/web/player_view.h"

#include <exception>
#include <functional>
#include <optional>

#include "host/core.h"
#include "host/float_text.h"
#include "host/services/playback_control.h"
#include "host/services/playlist_manager.h"
#include "host/services/titleformat_compiler.h"
#include "player/runtime/change_flags.h"
#include "player/runtime/play_failures.h"
#include "player/store/store_health.h"
#include "player/titleformat/info_track.h"
#include "player/web/byte_names.h"
#include "player/web/http_json.h"
#include "player/web/text_fold.h"

namespace pelorine::player::web {
namespace {

using nlohmann::json;

constexpr std::string_view file_scheme = "file://";

/// The phone's title format when the component has not set one.
constexpr const char* fallback_script = "$if2(%artist% - %title%, %_filename_ext%)";

// infinite_size is the host's "none"; without this it would reach the page as a huge number.
json index_or_null(std::size_t i) { return i == host::infinite_size ? json(nullptr) : json(i); }

// Turns a failed lookup into an empty pointer, so a view can leave out the part that needs the
// service instead of failing as a whole. Callers must test the result.
template <class T>
host::service_ptr<T> try_service() {
    try {
        return host::standard_api_create<T>();
    } catch (const std::exception&) {
        return {};
    }
}

// The blank line at the end closes the event. `data` must be a single line, because a line without
// its own "data:" prefix would not count as data.
std::string sse(const char* type, const std::string& data) {
    return std::string("event: ") + type + "\ndata: " + data + "\n\n";
}

}  // namespace

std::string display_path(const std::string& location) {
    if (location.rfind(file_scheme, 0) == 0) return location.substr(file_scheme.size());
    return location;
}

std::string shown_path(const host::track& t) {
    // An external player's item keeps the player's own URL as its location (percent-encoded) and
    // the path it names beside it.
    if (auto* i = dynamic_cast<const info_track*>(&t); i && !i->native_path().empty()) return i->native_path();
    return display_path(t.get_location().path);
}

/// A playlist item as the items' views list it: {"index", "path", "title"}, and "failure" (why it
/// could not be played) while `failures` keeps one for it; nothing when the item is not there.
std::optional<nlohmann::json> item_json(host::playlist_manager& lists, std::size_t playlist, std::size_t i,
                                        const host::titleformat_object_ptr& script,
                                        const play_failures* failures = nullptr) {
    host::track_ptr t;
    if (!lists.playlist_get_item_handle(t, playlist, i) || !t) return std::nullopt;
    std::string title;
    t->format_title(nullptr, title, script, nullptr);
    nlohmann::json item{{"index", i}};
    put_name(item, "path", shown_path(*t));
    item["title"] = std::move(title);
    // Reasons are looked up by the track's raw location, not by the path put into "path" above.
    if (failures && !failures->empty())
        if (const auto* why = failures->reason(t->get_location().path)) item["failure"] = *why;
    return item;
}

// Takes the first setting with both the name and the text kind; one of the same name but another
// kind is passed over. The result does not tell a missing setting from one set to empty.
std::string player_view::setting_text(std::string_view name) const {
    for (auto* s : settings_)
        if (s->name() == name && s->get_kind() == host::cfg_var::kind::text) {
            auto data = s->get_data();
            return std::string(data.begin(), data.end());
        }
    return {};
}

// Counting this as an edit changes every playlist's version, since the rows' titles depend on the
// script. The search texts need no clearing here: filter_json() compares the script they were made
// with.
void player_view::set_display_script(std::string script) {
    display_script_ = std::move(script);
    ++edits_;
}

std::string player_view::effective_script() const {
    if (!display_script_.empty()) return display_script_;
    auto phone = setting_text("title_format");
    return phone.empty() ? fallback_script : phone;
}

// The reference points into the map. Adding other scripts leaves it valid, but clearing the map
// does not, so don't hold it across a call with another script. The map holds at most nine
// scripts: a tenth finds nine there and empties it first.
const host::titleformat_object_ptr& player_view::compiled(const std::string& script) {
    auto it = scripts_.find(script);
    if (it != scripts_.end()) return it->second;
    // A few scripts at a time: the display script, the fields, the one before a change.
    if (scripts_.size() > 8) scripts_.clear();
    host::titleformat_object_ptr object;
    if (auto compiler = try_service<host::titleformat_compiler>()) compiler->compile(object, script.c_str());
    return scripts_.emplace(script, object).first->second;
}

// Starts with a default for each key, so the page finds the same keys in every state, then fills
// in what the services can tell. Without playback control only the playlist part is filled, and
// while stopped the position, texts and path keep their defaults.
json player_view::player_json() {
    const auto store = store::store_health::instance().get();
    // The error is null unless the store is failing. With `what` "queue" and `reason` "disk full"
    // it reads "queue: disk full"; with an empty `what` it is the reason alone.
    json j{{"changes_kept", !store.failing},
           {"store_error", !store.failing       ? json(nullptr)
                           : store.what.empty() ? json(store.reason)
                                                : json(store.what + ": " + store.reason)},
           {"state", "stopped"},
           {"order", nullptr},
           {"orders", json::array()},
           {"volume_db", 0.0},
           {"playlist", nullptr},
           {"index", nullptr},
           {"position", 0.0},
           {"length", 0.0},
           {"can_seek", false},
           {"title", ""},
           {"artist", ""},
           {"album", ""},
           {"path", nullptr},
           {"stop_after_current", false},
           {"script", effective_script()},
           {"playing", nullptr},
           {"track", nullptr}};
    put_failure(j);
    auto playback = try_service<host::playback_control>();
    auto lists = try_service<host::playlist_manager>();
    if (lists) {
        json orders = json::array();
        for (std::size_t i = 0; i < lists->playback_order_get_count(); ++i)
            orders.push_back(lists->playback_order_get_name(i));
        auto active = lists->playback_order_get_active();
        // An active order outside the list leaves "order" null. This has to come before the list
        // is moved into `j`.
        if (active < orders.size()) j["order"] = orders[active];
        j["orders"] = std::move(orders);
        // Both start as "none", so a call that fills in nothing gives null for both and leaves
        // "playing" null.
        std::size_t playlist = host::infinite_size, index = host::infinite_size;
        lists->get_playing_item_location(&playlist, &index);
        j["playlist"] = index_or_null(playlist);
        j["index"] = index_or_null(index);
        if (playlist != host::infinite_size && index != host::infinite_size)
            j["playing"] = {{"playlist", playlist}, {"index", index}};
    }
    if (!playback) return j;
    const bool playing = playback->is_playing();
    j["state"] = !playing ? "stopped" : playback->is_paused() ? "paused" : "playing";
    j["volume_db"] = host::shortest_decimal(playback->get_volume());
    j["stop_after_current"] = playback->get_stop_after_current();
    if (!playing) return j;
    j["position"] = playback->playback_get_position();
    j["length"] = playback->playback_get_length();
    j["can_seek"] = playback->playback_can_seek();
    using level = host::playback_control::display_level;
    // Formats the playing track with one script. The compiled object is used at once, so a later
    // call that empties the cache cannot leave a stale reference here.
    auto field = [&](const std::string& script) {
        std::string out;
        playback->playback_format_title(nullptr, out, compiled(script), nullptr, level::all);
        return out;
    };
    j["title"] = field(effective_script());
    // Square brackets make title formatting drop the text when the field is missing, so an
    // untagged track gives an empty string.
    j["artist"] = field("[%artist%]");
    j["album"] = field("[%album%]");
    host::track_ptr now;
    if (playback->get_now_playing(now) && now) put_name(j, "path", shown_path(*now));
    j["track"] = {{"title", field("[%title%]")},
                  {"artist", j["artist"]},
                  {"album", j["album"]},
                  {"display", j["title"]},
                  {"path", j["path"]}};
    // put_name() may have added "path_bytes" beside "path"; the copy in "track" needs it as well.
    if (j.contains("path_bytes")) j["track"]["path_bytes"] = j["path_bytes"];
    return j;
}

// Sets "failure" in every case, to null when nothing is recorded. Only the location string is at
// hand here, not a track, hence display_path() instead of shown_path().
void player_view::put_failure(json& j) const {
    j["failure"] = nullptr;
    if (!failures_) return;
    if (auto newest = failures_->newest()) {
        j["failure"] = json::object();
        put_name(j["failure"], "path", display_path(newest->location));
        j["failure"]["reason"] = newest->reason;
    }
}

json player_view::playlists_json() {
    json list = json::array();
    json active = nullptr;
    if (auto lists = try_service<host::playlist_manager>()) {
        std::size_t playing = host::infinite_size, index = host::infinite_size;
        lists->get_playing_item_location(&playing, &index);
        const auto a = lists->get_active_playlist();
        active = index_or_null(a);
        // The rows' titles come from the display script too.
        const auto script = effective_script();
        for (std::size_t i = 0; i < lists->get_playlist_count(); ++i) {
            std::string name;
            lists->playlist_get_name(i, name);
            const auto count = lists->playlist_get_item_count(i);
            // What the pages' rows depend on: the count, the ends, the edits made here and the
            // script. An edit from elsewhere that keeps all of them is seen at the next fetch.
            std::size_t version = std::hash<std::uint64_t>{}(edits_) ^ (count * 0x9e3779b97f4a7c15ULL) ^
                                  (std::hash<std::string>{}(script) << 3);
            // The different shifts keep equal hashes from cancelling out: in a playlist of one
            // track, first and last are the same, and a plain xor of the two would be 0 whatever
            // the track.
            host::track_ptr first, last;
            if (count && lists->playlist_get_item_handle(first, i, 0) && first)
                version ^= std::hash<std::string>{}(first->get_location().path) << 1;
            if (count && lists->playlist_get_item_handle(last, i, count - 1) && last)
                version ^= std::hash<std::string>{}(last->get_location().path) << 2;
            list.push_back({{"index", i},
                            {"name", name},
                            {"count", count},
                            {"active", i == a},
                            {"playing", i == playing},
                            // Within the 53 bits that a page's numbers hold exactly.
                            {"version", version & 0x1fffffffffffffULL}});
        }
    }
    // What the page offers: only what this player can do.
    json can = {{"create", false}, {"rename", false}, {"remove", false}, {"move", false}};
    // Without a playlist manager all four stay false.
    if (auto lists = try_service<host::playlist_manager>()) {
        const auto a = lists->playlist_abilities();
        using pm = host::playlist_manager;
        can = {{"create", (a & pm::can_create) != 0},
               {"rename", (a & pm::can_rename) != 0},
               {"remove", (a & pm::can_remove) != 0},
               {"move", (a & pm::can_move) != 0}};
    }
    return {{"playlists", std::move(list)}, {"active", active}, {"can", std::move(can)}};
}

std::optional<json> player_view::items_json(std::size_t playlist, std::size_t offset, std::size_t count) {
    auto lists = try_service<host::playlist_manager>();
    if (!lists || playlist >= lists->get_playlist_count()) return std::nullopt;
    const auto total = lists->playlist_get_item_count(playlist);
    std::size_t playing = host::infinite_size, index = host::infinite_size;
    lists->get_playing_item_location(&playing, &index);
    const auto& script = compiled(effective_script());
    json items = json::array();
    // Written as a difference because offset + count can wrap around: with offset 100 and the
    // largest possible count the sum would be 99 and the page empty. An offset past the end gives
    // an empty list.
    for (std::size_t i = offset; i < total && i - offset < count; ++i) {
        // An item that cannot be fetched is skipped, so a page may be short; each row's own
        // "index" still tells its place.
        if (auto item = item_json(*lists, playlist, i, script, failures_)) items.push_back(std::move(*item));
    }
    return json{{"playlist", playlist},
                {"offset", offset},
                {"count", total},
                {"playing", playing == playlist ? index_or_null(index) : json(nullptr)},
                {"items", std::move(items)}};
}

// Works in two steps: it makes the folded texts if the kept ones don't fit, then searches them and
// builds rows only for the matches on the requested page.
std::optional<json> player_view::filter_json(std::size_t playlist, std::string_view text, std::size_t offset,
                                             std::size_t count) {
    auto lists = try_service<host::playlist_manager>();
    if (!lists || playlist >= lists->get_playlist_count()) return std::nullopt;
    const auto total = lists->playlist_get_item_count(playlist);
    const auto script_text = effective_script();
    const auto& script = compiled(script_text);
    // The size check notices only edits that change the number of items. For the others the texts
    // must be dropped by changed() or touched().
    if (found_.playlist != playlist || found_.script != script_text || found_.texts.size() != total) {
        found_.clear();
        auto items = lists->playlist_get_all_items(playlist);
        found_.texts.reserve(items.size());
        std::string title;
        for (const auto& t : items) {
            // The string is reused, so an empty handle would otherwise inherit the title before
            // it. Such an item still gets an entry, which keeps texts[i] in step with item i.
            title.clear();
            if (t) t->format_title(nullptr, title, script, nullptr);
            const auto path = t ? shown_path(*t) : std::string();
            // Only the file name is searched: "/music/a/Song.flac" gives "Song.flac", and a path
            // without a slash is taken whole.
            const auto slash = path.rfind('/');
            // A line break keeps a match from running from the title into the file name.
            found_.texts.push_back(fold_for_find(title) + "\n" +
                                   fold_for_find(slash == std::string::npos ? path : path.substr(slash + 1)));
        }
        // Set last: should formatting throw halfway, the playlist is still the cleared value,
        // which no existing playlist has, and the next search starts over.
        found_.playlist = playlist;
        found_.script = script_text;
    }
    // Folded the same way as the texts, or the two would not meet. An empty needle is found in
    // every text and so lists the whole playlist.
    const auto needle = fold_for_find(text);
    std::size_t playing = host::infinite_size, index = host::infinite_size;
    lists->get_playing_item_location(&playing, &index);
    json items = json::array();
    std::size_t matches = 0;
    // Goes on past the requested page so that "count" covers all matches. With matches at items 1,
    // 4, 6, 9 and 12, offset 2 and count 2 return items 6 and 9, and "count" is 5.
    for (std::size_t i = 0; i < found_.texts.size(); ++i) {
        if (found_.texts[i].find(needle) == std::string::npos) continue;
        if (matches >= offset && matches - offset < count) {
            if (auto item = item_json(*lists, playlist, i, script, failures_)) items.push_back(std::move(*item));
        }
        ++matches;
    }
    return json{{"playlist", playlist},     {"filter", std::string(text)},
                {"offset", offset},         {"count", matches},
                {"total", total},           {"playing", playing == playlist ? index_or_null(index) : json(nullptr)},
                {"items", std::move(items)}};
}

// Text settings become strings and four-byte ones signed numbers. Settings without a name, and
// non-text ones of another size, are left out.
json player_view::settings_json() const {
    json j = json::object();
    for (auto* s : settings_) {
        if (s->name().empty()) continue;
        auto data = s->get_data();
        if (s->get_kind() == host::cfg_var::kind::text) {
            j[std::string(s->name())] = std::string(data.begin(), data.end());
        } else if (data.size() == 4) {
            // Lowest byte first: FE FF FF FF gives -2. The top byte is widened to unsigned before
            // its shift, so that 0x80 or more does not run into the sign bit of an int.
            std::uint32_t v = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
            j[std::string(s->name())] = static_cast<std::int32_t>(v);
        }
    }
    return j;
}

// On a fresh object the last texts are empty, so the first call publishes all three views.
void player_view::check() {
    auto full = player_json();
    auto player = full;
    // The position moves all the time; tick() sends it.
    player.erase("position");
    auto p = json_text(player);
    auto l = json_text(playlists_json());
    auto s = json_text(settings_json());
    bool changed = false;
    if (p != last_player_) {
        last_player_ = p;
        // The event carries the position although the comparison leaves it out.
        hub_.publish("player", json_text(full));
        changed = true;
    }
    if (l != last_playlists_) {
        last_playlists_ = l;
        hub_.publish("playlists", l);
        changed = true;
    }
    if (s != last_settings_) {
        last_settings_ = s;
        hub_.publish("settings", s);
        changed = true;
    }
    if (changed) {
        // Held only while the copies are replaced, not while services are read or events
        // published, so greeting() never waits for those.
        std::lock_guard lock(greeting_mutex_);
        greeting_player_ = std::move(full);
        greeting_playlists_ = l;
        greeting_settings_ = s;
    }
}

// Publishes by flag without comparing. Settings have no part in it; only check() sends them.
void player_view::changed(unsigned flags) {
    if (flags & (change::items | change::playlists)) found_.clear();
    bool any = false;
    json full;
    std::string l;
    if (flags & (change::state | change::playing | change::volume | change::order | change::items)) {
        full = player_json();
        auto player = full;
        player.erase("position");
        // Kept without the position, in the form check() compares, so that the next check() does
        // not send the same view again.
        last_player_ = json_text(player);
        hub_.publish("player", json_text(full));
        any = true;
    }
    if (flags & (change::playlists | change::items | change::playing)) {
        l = json_text(playlists_json());
        last_playlists_ = l;
        hub_.publish("playlists", l);
        any = true;
    }
    // Must be read before `full` is moved away below, which leaves it null. A player event already
    // carries the position, so a separate one is sent only when there was none.
    const bool published_player = full.is_object();
    if (any) {
        std::lock_guard lock(greeting_mutex_);
        if (published_player) greeting_player_ = std::move(full);
        if (!l.empty()) greeting_playlists_ = std::move(l);
    }
    if ((flags & change::position) && !published_player) publish_position();
}

// Sends nothing while paused, when the position stands still; a seek then reaches the pages
// through publish_position().
void player_view::tick() {
    auto playback = try_service<host::playback_control>();
    if (!playback || !playback->is_playing() || playback->is_paused()) return;
    publish_position();
}

void player_view::publish_position() {
    auto playback = try_service<host::playback_control>();
    if (!playback) return;
    const double position = playback->playback_get_position(), length = playback->playback_get_length();
    hub_.publish("position", json_text(json{{"position", position}, {"length", length}}));
    std::lock_guard lock(greeting_mutex_);
    // Keeps a stream that opens between two player events from starting at an old position. The
    // test matters before the first view: writing a key into a null value would make it an object
    // holding only the position.
    if (greeting_player_.is_object()) greeting_player_["position"] = position;
}

// Reads only the copies under the lock, never the services, which is why any thread may call it.
// Views not yet made are left out, so the result can be empty.
std::string player_view::greeting() const {
    std::lock_guard lock(greeting_mutex_);
    std::string out;
    // Serialized here because publish_position() keeps altering this copy; the other two are
    // stored as finished text.
    if (greeting_player_.is_object()) out += sse("player", json_text(greeting_player_));
    if (!greeting_playlists_.empty()) out += sse("playlists", greeting_playlists_);
    if (!greeting_settings_.empty()) out += sse("settings", greeting_settings_);
    return out;
}

}  // namespace pelorine::player::web
