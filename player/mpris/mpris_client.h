#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/dbus/bus.h"
#include "player/external/backoff_timer.h"
#include "player/mpris/mpris_values.h"
#include "player/runtime/change_flags.h"
#include "player/runtime/console.h"
#include "player/runtime/event_loop.h"
#include "player/runtime/loop_events.h"

namespace pelorine::player::mpris {

inline constexpr const char* name_prefix = "org.mpris.MediaPlayer2.";
inline constexpr const char* object_path = "/org/mpris/MediaPlayer2";
inline constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";
inline constexpr const char* tracklist_interface = "org.mpris.MediaPlayer2.TrackList";
inline constexpr const char* no_track_id = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

/// Which MPRIS player to follow, and how to reach the session bus.
struct settings {
    /// --mpris: "vlc" (org.mpris.MediaPlayer2.vlc and its instances) or a whole bus name; empty:
    /// the first player that is playing, else the first one.
    std::string name;
    /// Bound of every call that waits for its answer.
    std::chrono::milliseconds call_timeout{2000};
    /// How long the player may take over an answer the host asks for without waiting (its
    /// properties, its track list): a slow player holds nothing meanwhile.
    std::chrono::milliseconds answer_timeout{25000};
    std::chrono::milliseconds retry_first{200};
    std::chrono::milliseconds retry_max{5000};
};

/// Whether a bus name is the player `wanted` names (see settings::name).
bool names_player(const std::string& bus_name, const std::string& wanted);

/// The host's view of one MPRIS player on the session bus, on the main loop: the players on the
/// bus are followed through NameOwnerChanged, the chosen one's properties through
/// PropertiesChanged and Seeked; commands are sent without waiting for their answers. When the
/// player goes away the view empties and one console line says so; another player (or the same
/// one again) is taken up when it appears. Main thread only.
class client {
public:
    client(event_loop& loop, console& out, settings s);
    ~client();
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    void start();
    void close();

    /// True while a player is followed.
    bool following() const noexcept { return !followed_.empty(); }
    const std::string& followed() const noexcept { return followed_; }
    /// The followed player's name for people (the root interface's Identity, "VLC media player");
    /// empty until it answers, or when it has none.
    const std::string& identity() const noexcept { return identity_; }
    /// Whether reads that following started (the track list, the Identity) are still unanswered;
    /// each answer is told as a change of its own.
    bool reading() const noexcept { return tracks_reading_ || identity_asks_ > 0; }
    const player_properties& properties() const noexcept { return props_; }
    /// Seconds into the track now (the last position told, advanced while playing).
    double position() const;
    bool playing() const { return props_.playback_status.value_or("Stopped") == "Playing"; }
    bool paused() const { return props_.playback_status.value_or("Stopped") == "Paused"; }

    /// The player's track list, when it has one (HasTrackList); its tracks in order.
    const std::optional<std::vector<track_metadata>>& tracks() const noexcept { return tracks_; }
    /// TrackList calls: GoTo, RemoveTrack (by id), AddTrack after an id (NoTrack: at the start).
    void go_to(const std::string& track_id);
    void remove_track(const std::string& track_id);
    void add_track(const std::string& uri, const std::string& after_id);

    /// Player methods without arguments: Play, Pause, Stop, Next, Previous.
    void call(const char* member);
    /// Seek by an offset, or SetPosition when the track's id is known, in microseconds.
    void seek_to(std::int64_t position_us);
    void seek_by(std::int64_t offset_us);
    void open_uri(const std::string& uri);
    void set_volume(double volume);
    void set_shuffle(bool on);
    void set_loop(const char* status);
    /// What the host now expects of a command just sent, until the player tells otherwise; the
    /// player's own status is asked for behind the command and replaces it when it comes.
    void expect_status(const char* status);

    /// Called on the main thread with what changed (change:: flags) as the player tells it.
    void on_change(std::function<void(unsigned flags)> f) { on_change_ = std::move(f); }

private:
    void changed(unsigned flags) const {
        if (on_change_) on_change_(flags);
    }
    void connect();
    void retry_later();
    void bus_lost();
    void list_players();
    void choose();
    void follow(const std::string& name, const std::string& owner);
    void unfollow(const char* why);
    void rebase_position();
    void ask_position();
    void sent();
    static int on_name_owner_changed(sd_bus_message* m, void* self, sd_bus_error*);
    static int on_properties_changed(sd_bus_message* m, void* self, sd_bus_error*);
    static int on_seeked(sd_bus_message* m, void* self, sd_bus_error*);
    static int on_position(sd_bus_message* m, void* self, sd_bus_error*);
    static int on_status(sd_bus_message* m, void* self, sd_bus_error*);
    static int on_tracklist_changed(sd_bus_message* m, void* self, sd_bus_error*);
    static int on_all_properties(sd_bus_message* m, void* self, sd_bus_error*);
    static int on_choice_status(sd_bus_message* m, void* question, sd_bus_error*);
    void decide();
    static int on_has_track_list(sd_bus_message* m, void* self, sd_bus_error*);
    static int on_track_ids(sd_bus_message* m, void* self, sd_bus_error*);
    static int on_tracks_metadata(sd_bus_message* m, void* self, sd_bus_error*);
    void load_tracks();
    void ask_identity();
    static int on_identity(sd_bus_message* m, void* self, sd_bus_error*);
    std::uint64_t answer_timeout_us() const;
    std::function<void(unsigned)> on_change_;

    event_loop& loop_;
    console& out_;
    settings settings_;
    dbus::unique_bus bus_;
    std::unique_ptr<dbus::attachment> attachment_;
    std::vector<dbus::unique_slot> slots_;
    external::backoff_timer retry_;
    bool closed_ = false;
    bool announced_no_bus_ = false;
    bool announced_none_ = false;

    /// MPRIS players on the bus, in the order they were seen: bus name and its unique owner.
    std::vector<std::pair<std::string, std::string>> players_;
    std::string followed_;
    std::string identity_;
    bool tracks_reading_ = false;
    int identity_asks_ = 0;
    /// Whether a message comes from the player followed now (its unique bus name).
    bool from_owner(sd_bus_message* m) const;
    std::string owner_;
    /// The player asked for its properties and not yet answered, with its owner; its call.
    std::string pending_;
    std::string pending_owner_;
    dbus::unique_slot follow_slot_;
    /// The call of the track-list read in progress.
    dbus::unique_slot tracks_slot_;
    /// Several players to choose from, each asked whether it plays; null when not choosing.
    struct choice {
        struct question {
            client* self;
            std::size_t index;
            dbus::unique_slot slot;
        };
        std::vector<std::pair<std::string, std::string>> candidates;
        std::vector<bool> playing;
        std::vector<std::unique_ptr<question>> questions;
        std::size_t waiting = 0;
    };
    std::unique_ptr<choice> choice_;
    /// The choice is made on the loop's next turn once every player answered, outside the bus's
    /// callbacks whose slots it frees.
    defer_event decide_event_{loop_, [this] {
                                  if (choice_ && choice_->waiting == 0) decide();
                              }};
    player_properties props_;
    std::optional<std::vector<track_metadata>> tracks_;
    std::chrono::steady_clock::time_point position_at_{};
};

}  // namespace pelorine::player::mpris
