#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/cfg_var.h"
#include "host/services/track.h"
#include "player/web/event_hub.h"

namespace pelorine::player {
class play_failures;
}

namespace pelorine::player::web {

/// What the player pages show, read from the host's playback, playlist and title-formatting
/// services only (so it works on every player the host drives), and the watcher that turns
/// changes of it into events.
///
/// Threads: everything on the main thread, except greeting(), which any thread may call: it
/// hands out the newest views that the main thread left.
class player_view {
public:
    explicit player_view(event_hub& hub) : hub_(hub) {}

    /// The host's settings (the component's among them), once they are loaded. Main thread.
    void set_settings(std::vector<host::cfg_var*> settings) { settings_ = std::move(settings); }
    /// A setting's text ("music_directory"); empty when there is no such text setting.
    std::string setting_text(std::string_view name) const;

    /// Where the player keeps why tracks could not be played; null: it does not say. Main thread.
    void set_failures(const play_failures* failures) { failures_ = failures; }

    /// The script that formats titles in the pages; empty: the phone's title format setting.
    void set_display_script(std::string script);
    const std::string& display_script() const { return display_script_; }
    /// The script in force: the pages' own, else the phone's.
    std::string effective_script() const;

    /// {"state", "order", "orders", "volume_db", "playlist", "index", "position", "length",
    /// "can_seek", "stop_after_current", "title", "artist", "album", "path", "script", "playing"
    /// ({"playlist", "index"} or null), "track" ({"title", "artist", "album", "display", "path"} or
    /// null when stopped), "failure" ({"path", "reason"} of the newest track that could not be
    /// played and has not played since, or null)}; "title" is the display script's text.
    nlohmann::json player_json();
    /// {"playlists": [{"index", "name", "count", "active", "playing", "version"}], "active"}
    nlohmann::json playlists_json();
    /// {"playlist", "offset", "count" (items in the playlist), "playing", "items": [{"index",
    /// "path", "title", "failure" (only while it has one)}]}; nothing when the playlist does not exist.
    std::optional<nlohmann::json> items_json(std::size_t playlist, std::size_t offset, std::size_t count);
    /// The items whose title (in the pages' script) or file name holds `text`, compared without case
    /// or accents: {"playlist", "filter", "offset", "count" (matches), "total" (items), "playing",
    /// "items": [{"index", "path", "title"}]} for matches offset to offset + count; nothing when the
    /// playlist does not exist. The folded texts are kept for the next search in the same playlist
    /// until its items change.
    std::optional<nlohmann::json> filter_json(std::size_t playlist, std::string_view text, std::size_t offset,
                                              std::size_t count);
    /// {name: value} of the named settings.
    nlohmann::json settings_json() const;

    /// Marks an edit made through the pages: every playlist's version changes.
    void touched() {
        ++edits_;
        found_.clear();
    }

    /// Compares the views with the ones last published and publishes what changed ("player",
    /// "playlists", "settings"); the position once a second while playing comes from tick().
    void check();
    /// Publishes the views that the player's change flags (change:: bits) say changed.
    void changed(unsigned flags);
    void tick();
    /// Publishes the position now, also while paused (after a seek).
    void publish_position();

    /// Lets go of the compiled scripts (before the host's services go). Main thread.
    void release() { scripts_.clear(); }

    /// The current views as event-stream text, for a stream that has just opened.
    std::string greeting() const;

private:
    const host::titleformat_object_ptr& compiled(const std::string& script);
    void put_failure(nlohmann::json& j) const;

    event_hub& hub_;
    const play_failures* failures_ = nullptr;
    std::vector<host::cfg_var*> settings_;
    std::string display_script_;
    std::map<std::string, host::titleformat_object_ptr> scripts_;
    std::uint64_t edits_ = 0;

    /// What filter_json() searches: each item's folded title and file name, one string per item,
    /// for one playlist and script.
    struct folded_items {
        std::size_t playlist = static_cast<std::size_t>(-1);
        std::string script;
        std::vector<std::string> texts;
        void clear() {
            playlist = static_cast<std::size_t>(-1);
            texts.clear();
            texts.shrink_to_fit();
        }
    };
    folded_items found_;

    std::string last_player_, last_playlists_, last_settings_;
    mutable std::mutex greeting_mutex_;
    nlohmann::json greeting_player_;
    std::string greeting_playlists_, greeting_settings_;
};

/// A location as the pages show it: the file path without "file://".
std::string display_path(const std::string& location);
/// A track's path as the pages show it: an external player's item by the path its URL names.
std::string shown_path(const host::track& t);

}  // namespace pelorine::player::web
