#pragma once

#include <memory>

#include "host/services/playback_control.h"
#include "host/services/playlist_manager.h"

namespace pelorine::player {

struct media_core;
class add_queue;

/// The playback-control service over the embedded player. A start waits for adds asked before it
/// (it chooses from the playlist); everything else answers at once. Main thread.
class playback_control_service : public host::playback_control {
public:
    explicit playback_control_service(std::shared_ptr<media_core> core, std::shared_ptr<add_queue> adds = nullptr)
        : core_(std::move(core)), adds_(std::move(adds)) {}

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
    bool playback_format_title(host::titleformat_hook* hook, std::string& out,
                               const host::titleformat_object_ptr& script, host::titleformat_text_filter* filter,
                               display_level level) override;

private:
    /// Until the adds asked before have landed; a query (`and_written`) also until they are stored
    /// (add_queue::wait_landed).
    void wait_for_adds(bool and_written = true);

    std::shared_ptr<media_core> core_;
    std::shared_ptr<add_queue> adds_;
};

/// The playlist-manager service over the embedded player's playlists. Every query and change of
/// playlist items (and the removal of a playlist) first lets the adds asked before it land, so it
/// sees them; the list of playlists, the active one and the playback orders answer at once.
/// Main thread.
class playlist_manager_service : public host::playlist_manager {
public:
    explicit playlist_manager_service(std::shared_ptr<media_core> core, std::shared_ptr<add_queue> adds = nullptr)
        : core_(std::move(core)), adds_(std::move(adds)) {}

    std::size_t get_playlist_count() override;
    std::size_t get_active_playlist() override;
    void set_active_playlist(std::size_t playlist) override;
    bool playlist_get_name(std::size_t playlist, std::string& out) override;
    std::size_t create_playlist(std::string_view name) override;
    bool remove_playlist(std::size_t playlist) override;
    bool playlist_rename(std::size_t playlist, std::string_view name) override;
    unsigned playlist_abilities() override { return can_create | can_rename | can_remove | can_move; }
    bool playlist_move_items(std::size_t playlist, const std::vector<std::size_t>& from, std::size_t to) override;
    std::size_t playlist_get_item_count(std::size_t playlist) override;
    bool playlist_get_item_handle(host::track_ptr& out, std::size_t playlist, std::size_t item) override;
    std::vector<host::track_ptr> playlist_get_all_items(std::size_t playlist) override;
    void playlist_format_titles(std::size_t playlist, const host::titleformat_object_ptr& script,
                                const std::function<void(std::string_view)>& take) override;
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
    /// Until the adds asked before have landed; a query (`and_written`) also until they are stored
    /// (add_queue::wait_landed).
    void wait_for_adds(bool and_written = true);

    std::shared_ptr<media_core> core_;
    std::shared_ptr<add_queue> adds_;
};

}  // namespace pelorine::player
