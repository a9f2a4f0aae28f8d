#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/services/playback_control.h"
#include "host/services/track.h"
#include "player/embedded/load_tracker.h"
#include "player/embedded/media_options.h"
#include "player/embedded/mpv_engine.h"
#include "player/embedded/playback_order.h"
#include "player/embedded/playlists.h"
#include "player/runtime/change_flags.h"

namespace pelorine::player {

/// The embedded player: what plays, from which playlist, under which playback order, at which
/// volume; audio through mpv. Only the end of a file moves on by itself (per the order); a file
/// that fails is reported and skipped, and a run of failures as long as the playlist stops
/// playback. Main thread, except the wakeup it is given, which mpv calls on its own thread.
class player {
public:
    using track_command = host::playback_control::track_command;

    player(playlist_model& lists, playlist_store& store, const media_options& options, std::function<void()> wakeup,
           std::uint64_t seed);
    player(const player&) = delete;
    player& operator=(const player&) = delete;

    /// Handles every event mpv has queued; the owner runs it on the main thread after a wakeup.
    void drain();
    /// Stops playback and ends mpv; the player then plays nothing.
    void close();

    bool now_playing(host::track_ptr& out) const;
    void start(track_command command, bool paused);
    void stop();
    bool is_playing() const noexcept { return current_.has_value(); }
    bool is_paused() const noexcept { return current_ && paused_; }
    void pause(bool paused);
    bool stop_after_current() const noexcept { return stop_after_current_; }
    void set_stop_after_current(bool on) {
        if (on != stop_after_current_) raise(change::state);
        stop_after_current_ = on;
    }

    /// dB, -100 to 0, kept exactly as set (values outside are clamped, NaN ignored); persisted.
    void set_volume(float db);
    float volume() const noexcept { return volume_db_; }

    void seek(double seconds);
    void seek_delta(double seconds);
    bool can_seek();
    /// Seconds; 0 when nothing plays.
    double position();
    double length();
    /// The now-playing title with playback fields; false (out empty) when nothing plays.
    bool format_title(std::string& out, const host::titleformat_object_ptr& script);

    /// Plays an item of a playlist (the default action); false when there is no such item.
    bool play_item(std::size_t playlist_index, std::size_t item);
    bool playing_location(std::size_t* playlist_index, std::size_t* item) const;

    std::size_t order_count() const noexcept { return playback_order_names.size(); }

    /// Called with the playlist index and item each time a track is handed to mpv (a start, a
    /// next, an end of track moving on): for whoever shows or records what plays.
    std::function<void(std::size_t playlist_index, std::size_t item)> on_track_loaded;
    /// Told the location of a track that could not be played and why (each time it fails), and
    /// the location of each track that mpv has loaded: for whoever shows the reason beside the item.
    std::function<void(const std::string& location, const std::string& reason)> on_track_failed;
    std::function<void(const std::string& location)> on_track_played;
    /// Told what changed (change:: flags) where it changes: a command, mpv's events, an end of
    /// track, the playing item moving with an edit of its playlist.
    std::function<void(unsigned flags)> on_changes;
    const char* order_name(std::size_t index) const noexcept;
    std::size_t active_order() const noexcept { return static_cast<std::size_t>(sequencer_.order()); }
    void set_order(std::size_t index);

private:
    struct now_playing_state {
        host::track_ptr track;
        std::int64_t playlist_id = -1;
        std::size_t index = host::infinite_size;
        /// While the item was removed from its playlist: the position of the item that followed it.
        std::size_t fallback = host::infinite_size;
        bool loaded = false;
    };
    struct stopped_state {
        host::track_ptr track;
        std::int64_t playlist_id = -1;
        std::size_t index = host::infinite_size;
        double position = 0;
    };

    void play_from(std::int64_t playlist_id, std::optional<std::size_t> index, bool paused);
    std::optional<std::size_t> choose(order_step step);
    void track_ended();
    void track_failed(const std::string& why);
    void end_playback();
    void on_event(const engine_event& e);
    void file_loaded();
    void file_ended(const engine_event& e);
    bool holds_audio();
    void on_playlist_change(const playlist_change& change);
    bool start_initial(bool paused);
    void raise(unsigned flags) const {
        if (on_changes) on_changes(flags);
    }

    playlist_model& lists_;
    playlist_store& store_;
    mpv_engine engine_;
    order_sequencer sequencer_;
    std::optional<now_playing_state> current_;
    std::optional<stopped_state> last_stopped_;
    std::optional<double> pending_seek_;
    /// The last position mpv reported for the current file: mpv has none while it drains the
    /// output at the end of a file, and the position should not drop to 0 there.
    double last_position_ = 0;
    /// Where a seek made while paused went: until playback resumes mpv reports that position less
    /// the audio it has buffered ahead, which nobody has heard.
    std::optional<double> paused_seek_;
    /// mpv's events for the load that plays the current item (none while nothing plays).
    load_tracker tracker_;
    std::size_t failures_in_row_ = 0;
    bool paused_ = false;
    bool stop_after_current_ = false;
    float volume_db_ = 0;
};

}  // namespace pelorine::player
