#include "player/mpris/mpris_services.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "host/locations.h"
#include "host/services/location_resolver.h"
#include "host/services/playback_control.h"
#include "host/services/playlist_manager.h"
#include "player/external/audio_files.h"
#include "player/external/one_playlist.h"
#include "player/external/playing_title.h"
#include "player/titleformat/info_track.h"

namespace pelorine::player::mpris {
namespace fs = std::filesystem;

/// What the services share: the client and the host-side state MPRIS does not keep. Main thread.
struct core {
    core(event_loop& loop, console& out, settings s) : player(loop, out, std::move(s)) {}

    client player;
    std::optional<float> last_db;
    double last_volume = -1;
    std::size_t focus = host::infinite_size;
    bool selected = false;

    bool stopped() const { return !player.playing() && !player.paused(); }
    const track_metadata* metadata() const {
        const auto& md = player.properties().metadata;
        return player.following() && md && !md->empty() ? &*md : nullptr;
    }
    /// The playing track as an item; null when none.
    host::track_ptr now_playing() const {
        auto md = metadata();
        return md ? item_of(*md) : host::track_ptr();
    }
    static host::track_ptr item_of(const track_metadata& md) {
        std::string native;
        // The player's URL stays the location (what it is given back); paths are shown decoded.
        native = path_of_file_url(md.url);
        // The player's own picture, where it names a local file (one on the web is not fetched).
        return host::make_service<info_track>(md.url.empty() ? md.track_id : md.url, native, md.info,
                                              path_of_file_url(md.art_url));
    }
    const std::vector<track_metadata>* tracks() const {
        const auto& t = player.tracks();
        return player.following() && t ? &*t : nullptr;
    }
    /// The playing track's place in the track list, or infinite_size.
    std::size_t playing_index() const {
        auto md = metadata();
        auto list = tracks();
        if (!md || !list) return md && !list ? 0 : host::infinite_size;
        for (std::size_t i = 0; i < list->size(); ++i)
            if ((*list)[i].track_id == md->track_id) return i;
        return host::infinite_size;
    }
};

namespace {

using track_command = host::playback_control::track_command;

/// The orders an MPRIS player can have: Default, and the others where it has LoopStatus and Shuffle.
constexpr std::array<const char*, 4> all_orders{"Default", "Repeat (playlist)", "Repeat (track)", "Shuffle (tracks)"};

std::vector<const char*> orders_of(const player_properties& p) {
    std::vector<const char*> out{all_orders[0]};
    if (p.loop_status) {
        out.push_back(all_orders[1]);
        out.push_back(all_orders[2]);
    }
    if (p.shuffle) out.push_back(all_orders[3]);
    return out;
}

/// The playback-control service over the followed player. Main thread.
class playback_service : public external::titled_playback {
public:
    explicit playback_service(std::shared_ptr<core> c) : c_(std::move(c)) {}

    bool get_now_playing(host::track_ptr& out) override {
        if (c_->stopped()) return false;
        auto t = c_->now_playing();
        if (!t) return false;
        out = t;
        return true;
    }
    void start(track_command command, bool paused) override {
        auto& p = c_->player;
        switch (command) {
            case track_command::next:
                p.call("Next");
                break;
            case track_command::prev:
                p.call("Previous");
                break;
            default:
                p.call("Play");
                p.expect_status("Playing");
                break;
        }
        if (paused) {
            p.call("Pause");
            p.expect_status("Paused");
        }
    }
    void stop() override {
        c_->player.call("Stop");
        c_->player.expect_status("Stopped");
    }
    bool is_playing() override { return !c_->stopped(); }
    bool is_paused() override { return c_->player.paused(); }
    void pause(bool paused) override {
        // The phone's pause toggle: Pause while playing, Play otherwise (which also starts a
        // stopped player, as PlayPause would).
        if (paused) {
            if (!c_->player.playing()) return;
            c_->player.call("Pause");
            c_->player.expect_status("Paused");
        } else {
            c_->player.call("Play");
            c_->player.expect_status("Playing");
        }
    }
    // MPRIS has no "stop after current": nothing to set, never on.
    bool get_stop_after_current() override { return false; }
    void set_stop_after_current(bool) override {}

    void set_volume(float db) override {
        db = std::clamp(db, -100.0f, 0.0f);
        double v = volume_for_db(db);
        c_->player.set_volume(v);
        c_->last_db = db;
        c_->last_volume = v;
    }
    float get_volume() override {
        const auto& v = c_->player.properties().volume;
        if (!v) return c_->last_db.value_or(0.0f);
        // A level the phone set reads back as that level while the player's volume still matches.
        if (c_->last_db && std::abs(*v - c_->last_volume) < 0.005) return *c_->last_db;
        return db_for_volume(*v);
    }

    void playback_seek(double seconds) override {
        if (!playback_can_seek()) return;
        c_->player.seek_to(static_cast<std::int64_t>(std::max(0.0, seconds) * 1e6));
    }
    void playback_seek_delta(double seconds) override {
        if (!playback_can_seek()) return;
        // Not before the start: a negative offset past it would be a seek to the previous track
        // on some players.
        double target = std::max(0.0, c_->player.position() + seconds);
        c_->player.seek_by(static_cast<std::int64_t>((target - c_->player.position()) * 1e6));
    }
    bool playback_can_seek() override {
        return !c_->stopped() && c_->player.properties().can_seek.value_or(true) && c_->metadata();
    }
    double playback_get_position() override { return c_->stopped() ? 0 : c_->player.position(); }
    double playback_get_length() override {
        auto md = c_->metadata();
        return c_->stopped() || !md ? 0 : md->info.get_length();
    }

protected:
    external::playing_place place_of_playing() override { return {0, 1, 0}; }

private:
    std::shared_ptr<core> c_;
};

/// The playing track as a playlist of one item. Main thread.
class playlist_service : public external::one_playlist {
public:
    explicit playlist_service(std::shared_ptr<core> c) : c_(std::move(c)) {}

    std::size_t playlist_get_item_count(std::size_t playlist) override {
        if (playlist != 0) return 0;
        if (auto list = c_->tracks()) return list->size();
        return c_->metadata() ? 1 : 0;
    }
    bool playlist_get_item_handle(host::track_ptr& out, std::size_t playlist, std::size_t item) override {
        if (playlist != 0) return false;
        if (auto list = c_->tracks()) {
            if (item >= list->size()) return false;
            out = core::item_of((*list)[item]);
            return true;
        }
        if (item != 0) return false;
        auto t = c_->now_playing();
        if (!t) return false;
        out = t;
        return true;
    }
    std::vector<host::track_ptr> playlist_get_all_items(std::size_t playlist) override {
        if (playlist != 0) return {};
        if (auto list = c_->tracks()) {
            std::vector<host::track_ptr> out;
            out.reserve(list->size());
            for (const auto& md : *list) out.push_back(core::item_of(md));
            return out;
        }
        auto t = c_->now_playing();
        if (!t) return {};
        return {t};
    }
    /// With a track list: AddTrack after its last track. Without: opens the first item in the
    /// player (OpenUri), as there is no queue to add to.
    std::size_t playlist_insert_items(std::size_t playlist, std::size_t, const std::vector<host::track_ptr>& items,
                                      bool select) override {
        if (playlist != 0 || items.empty() || !items.front() || !c_->player.following()) return host::infinite_size;
        c_->selected = select;
        if (auto list = c_->tracks()) {
            std::string after = list->empty() ? no_track_id : list->back().track_id;
            // Each lands right after `after`: the last one first keeps their order.
            for (auto it = items.rbegin(); it != items.rend(); ++it)
                if (*it) c_->player.add_track((*it)->get_location().path, after);
            return list->size();
        }
        c_->player.open_uri(items.front()->get_location().path);
        return 0;
    }
    /// With a track list: RemoveTrack for each; without one MPRIS cannot remove what plays.
    bool playlist_remove_items(std::size_t playlist, const host::bit_array& mask) override {
        auto list = c_->tracks();
        if (playlist != 0 || !list) return false;
        // From the end: players whose ids are positions still find each one.
        for (std::size_t i = list->size(); i-- > 0;)
            if (mask.get(i)) c_->player.remove_track((*list)[i].track_id);
        return true;
    }
    void playlist_set_selection(std::size_t playlist, const host::bit_array& mask) override {
        if (playlist == 0) c_->selected = mask.get(0);
    }
    bool playlist_is_item_selected(std::size_t playlist, std::size_t item) override {
        return playlist == 0 && item == 0 && c_->selected && c_->metadata();
    }
    void playlist_set_focus_item(std::size_t playlist, std::size_t item) override {
        if (playlist == 0 && item < playlist_get_item_count(0)) c_->focus = item;
    }
    std::size_t playlist_get_focus_item(std::size_t playlist) override {
        return playlist == 0 && c_->focus < playlist_get_item_count(0) ? c_->focus : host::infinite_size;
    }
    bool playlist_execute_default_action(std::size_t playlist, std::size_t item) override {
        if (playlist != 0) return false;
        if (auto list = c_->tracks()) {
            if (item >= list->size()) return false;
            c_->player.go_to((*list)[item].track_id);
            return true;
        }
        if (item != 0 || !c_->metadata()) return false;
        c_->player.call("Play");
        c_->player.expect_status("Playing");
        return true;
    }

    std::size_t playback_order_get_count() override { return orders_of(c_->player.properties()).size(); }
    const char* playback_order_get_name(std::size_t index) override {
        auto o = orders_of(c_->player.properties());
        return index < o.size() ? o[index] : nullptr;
    }
    std::size_t playback_order_get_active() override {
        const auto& p = c_->player.properties();
        auto o = orders_of(p);
        const char* active = all_orders[0];
        if (p.shuffle.value_or(false))
            active = all_orders[3];
        else if (p.loop_status.value_or("None") == "Track")
            active = all_orders[2];
        else if (p.loop_status.value_or("None") == "Playlist")
            active = all_orders[1];
        auto it = std::find(o.begin(), o.end(), active);
        return it == o.end() ? 0 : static_cast<std::size_t>(it - o.begin());
    }
    void playback_order_set_active(std::size_t index) override {
        const auto& p = c_->player.properties();
        auto o = orders_of(p);
        if (index >= o.size()) return;
        std::string_view name = o[index];
        bool shuffle = name == all_orders[3];
        const char* loop = name == all_orders[1] ? "Playlist" : name == all_orders[2] ? "Track" : "None";
        if (p.shuffle && *p.shuffle != shuffle) c_->player.set_shuffle(shuffle);
        if (p.loop_status && *p.loop_status != loop) c_->player.set_loop(loop);
    }

protected:
    /// The followed player's Identity ("VLC media player"), its bus name until it tells one.
    std::string list_name() override {
        if (!c_->player.following()) return "MPRIS";
        return c_->player.identity().empty() ? c_->player.followed() : c_->player.identity();
    }
    std::size_t playing_item() override { return c_->stopped() ? host::infinite_size : c_->playing_index(); }

private:
    std::shared_ptr<core> c_;
};

/// Files and folders become file:// items the player can open: a folder gives its audio files,
/// recursively, in path order. Main thread.
class resolver_service : public host::location_resolver {
public:
    bool process_locations(const std::vector<std::string>& locations, std::vector<host::track_ptr>& out, bool,
                           const char* restrict_mask, const char* exclude_mask, HWND) override {
        bool any = false;
        for (const auto& location : locations) {
            auto local = host::native_path_of_location(location);
            if (!local) continue;
            const std::string& native = *local;
            std::error_code ec;
            std::vector<std::string> files;
            if (fs::is_directory(native, ec)) {
                files = external::audio_files_under(native);
            } else if (fs::is_regular_file(native, ec)) {
                files.push_back(native);
            } else {
                continue;
            }
            any = true;
            for (auto& f : files) {
                auto name = fs::path(f).filename().string();
                if (!host::name_masks::parse(restrict_mask, exclude_mask).keeps(name)) continue;
                out.push_back(host::make_service<info_track>("file://" + f, f, host::file_info{}));
            }
        }
        return any;
    }
};

}  // namespace

services::services(event_loop& loop, console& out, settings s)
    : changes_(loop), core_(std::make_shared<core>(loop, out, std::move(s))) {
    core_->player.on_change([this](unsigned flags) { changes_.raise(flags); });
}

services::~services() { shutdown(); }

void services::start() { core_->player.start(); }

bool services::settled() const {
    const auto& p = core_->player;
    return p.following() && !p.reading();
}

void services::shutdown() {
    core_->player.close();
    core_->player.on_change(nullptr);
}

void services::register_services(const external::service_adder& add) {
    external::add_player_services(add, host::make_service<playback_service>(core_),
                                  host::make_service<playlist_service>(core_), host::make_service<resolver_service>());
}

}  // namespace pelorine::player::mpris
