#pragma once

// Fakes of the host's player services (playback control, playlist manager, location resolver,
// title-format compiler) and of its items, for tests of the player control. Each fake records every
// request in one shared log, in order, as a short text ("playback.start(next,0)"), and answers from
// state the test scripts beforehand. Reference counts are kept but never delete: the test owns the
// objects and can ask what references are still held after an operation.
// Main thread only, like the services they stand for.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/services/file_info.h"
#include "host/services/location_resolver.h"
#include "host/services/playback_control.h"
#include "host/services/playlist_manager.h"
#include "host/services/titleformat_compiler.h"
#include "host/services/track.h"
#include "tests/fakes/fake_host.h"

namespace fakes {

/// The requests the fakes received, in order.
class request_log {
public:
    std::vector<std::string> lines;
    /// Off for benchmarks, where the log would dominate what is measured.
    bool enabled = true;

    void add(std::string line) {
        if (enabled) lines.push_back(std::move(line));
    }
    void clear() { lines.clear(); }
};

/// Counts references without ever deleting; registrations with a fake_host are counted apart so
/// that extra_refs() is what the code under test still holds.
template <class Interface>
class counted_object : public Interface {
public:
    int service_add_ref() noexcept final { return ++refs_; }
    int service_release() noexcept final { return --refs_; }
    int refs() const noexcept { return refs_; }
    void note_registered() noexcept { ++registered_; }
    int extra_refs() const noexcept { return refs_ - registered_; }

private:
    int refs_ = 0;
    int registered_ = 0;
};

/// A compiled script: remembers its text.
class fake_script final : public counted_object<host::titleformat_object> {
public:
    explicit fake_script(std::string text) : text(std::move(text)) {}
    const std::string text;
};

/// Text of a script handle for logs and fake titles: its text, or "null".
std::string script_text(const host::titleformat_object_ptr& script);

/// An item. Its title under script S is "S/label".
class fake_track final : public counted_object<host::track> {
public:
    fake_track(request_log& log, std::string label, std::string location);

    const std::string label;
    host::playable_location location;
    /// What get_info_locked copies out.
    host::file_info info;

    const host::playable_location& get_location() const noexcept override;
    bool format_title(host::titleformat_hook* hook, std::string& out, const host::titleformat_object_ptr& script,
                      host::titleformat_text_filter* filter) override;
    /// Logs whether the fake host's metadata lock is held during the copy.
    bool get_info_locked(host::file_info& out) const override;

private:
    request_log* log_;
};

class fake_titleformat_compiler final : public counted_object<host::titleformat_compiler> {
public:
    explicit fake_titleformat_compiler(request_log& log) : log_(&log) {}

    bool compile(host::titleformat_object_ptr& out, const char* script) override;

    std::size_t compile_count() const noexcept { return scripts_.size(); }
    /// References to compiled scripts still held.
    int script_refs() const;

private:
    request_log* log_;
    std::deque<fake_script> scripts_;
};

class fake_playback_control final : public counted_object<host::playback_control> {
public:
    explicit fake_playback_control(request_log& log) : log_(&log) {}

    // Scripted state; the setters change it as the host would.
    fake_track* now_playing = nullptr;
    bool playing = false;
    bool paused = false;
    bool stop_after_current = false;
    float volume_db = 0.0f;
    bool can_seek = true;
    double position = 0;
    double length = 0;

    bool get_now_playing(host::track_ptr& out) override;
    void start(track_command command, bool paused) override;
    void stop() override;
    bool is_playing() override;
    bool is_paused() override;
    void pause(bool paused) override;
    bool get_stop_after_current() override;
    void set_stop_after_current(bool on) override;
    void set_volume(float db) override;
    float get_volume() override;
    void playback_seek(double seconds) override;
    void playback_seek_delta(double seconds) override;
    bool playback_can_seek() override;
    double playback_get_position() override;
    double playback_get_length() override;
    /// "S/label" for the now-playing item; with nothing playing, false and out untouched.
    bool playback_format_title(host::titleformat_hook* hook, std::string& out,
                               const host::titleformat_object_ptr& script, host::titleformat_text_filter* filter,
                               display_level level) override;

private:
    request_log* log_;
};

class fake_playlist_manager final : public counted_object<host::playlist_manager> {
public:
    explicit fake_playlist_manager(request_log& log);

    struct playlist {
        std::string name;
        std::vector<fake_track*> items;
        std::vector<bool> selected;
        std::size_t focus = host::infinite_size;
    };

    // Scripted state.
    std::vector<playlist> lists;
    std::size_t active = host::infinite_size;
    /// Playlist and index of the playing item, or none.
    std::optional<std::pair<std::size_t, std::size_t>> playing;
    /// Playback order names; a name may hold a zero byte, which then ends it for the caller.
    std::vector<std::string> orders{"Default",          "Repeat (playlist)", "Repeat (track)",   "Random",
                                    "Shuffle (tracks)", "Shuffle (albums)",  "Shuffle (folders)"};
    std::size_t active_order = 0;

    /// Adds a playlist holding items and returns its index.
    std::size_t add_playlist(std::string name, std::vector<fake_track*> items = {});
    /// Labels of a playlist's items, in order.
    std::vector<std::string> labels(std::size_t playlist) const;

    std::size_t get_playlist_count() override;
    std::size_t get_active_playlist() override;
    void set_active_playlist(std::size_t playlist) override;
    bool playlist_get_name(std::size_t playlist, std::string& out) override;
    std::size_t create_playlist(std::string_view name) override;
    bool remove_playlist(std::size_t playlist) override;
    std::size_t playlist_get_item_count(std::size_t playlist) override;
    bool playlist_get_item_handle(host::track_ptr& out, std::size_t playlist, std::size_t item) override;
    std::vector<host::track_ptr> playlist_get_all_items(std::size_t playlist) override;
    std::size_t playlist_insert_items(std::size_t playlist, std::size_t base, const std::vector<host::track_ptr>& items,
                                      bool select) override;
    bool playlist_remove_items(std::size_t playlist, const host::bit_array& mask) override;
    void playlist_set_selection(std::size_t playlist, const host::bit_array& mask) override;
    bool playlist_is_item_selected(std::size_t playlist, std::size_t item) override;
    void playlist_set_focus_item(std::size_t playlist, std::size_t item) override;
    std::size_t playlist_get_focus_item(std::size_t playlist) override;
    bool playlist_execute_default_action(std::size_t playlist, std::size_t item) override;
    bool get_playing_item_location(std::size_t* playlist, std::size_t* index) override;
    std::size_t playback_order_get_count() override;
    const char* playback_order_get_name(std::size_t index) override;
    std::size_t playback_order_get_active() override;
    void playback_order_set_active(std::size_t index) override;

private:
    playlist* find(std::size_t index);
    request_log* log_;
};

class fake_location_resolver final : public counted_object<host::location_resolver> {
public:
    explicit fake_location_resolver(request_log& log) : log_(&log) {}

    /// Items per location text; a location not listed fails to resolve.
    std::map<std::string, std::vector<fake_track*>> results;

    bool process_locations(const std::vector<std::string>& locations, std::vector<host::track_ptr>& out, bool filter,
                           const char* restrict_mask, const char* exclude_mask, HWND parent) override;

private:
    request_log* log_;
};

/// The four services and their items, sharing one log. Must outlive the fake_host it is registered
/// with, so declare it before the host.
class fake_player {
public:
    fake_player();
    fake_player(const fake_player&) = delete;
    fake_player& operator=(const fake_player&) = delete;

    request_log log;
    fake_playback_control playback{log};
    fake_playlist_manager playlists{log};
    fake_location_resolver resolver{log};
    fake_titleformat_compiler compiler{log};

    /// A new item with location "file://" + path (path defaults to "/music/<label>.flac").
    fake_track& add_track(const std::string& label, std::optional<std::string> path = std::nullopt);

    /// Registers all four services with the host.
    void register_all(fake_host& host);
    template <class Fake>
    static void register_one(fake_host& host, Fake& fake) {
        host.add(host::service_ptr<typename Fake::service_type>(&fake));
        fake.note_registered();
    }

    /// References to services, items and scripts held by anyone other than the host's
    /// registrations; 0 when the code under test released everything it obtained.
    int held_refs() const;

private:
    std::deque<fake_track> tracks_;
};

}  // namespace fakes
