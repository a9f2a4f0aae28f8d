#include "player/mpd/mpd_services.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <memory>
#include <random>

#include "host/locations.h"
#include "host/services/location_resolver.h"
#include "host/services/playback_control.h"
#include "host/services/playlist_manager.h"
#include "player/external/audio_files.h"
#include "player/external/one_playlist.h"
#include "player/external/playing_title.h"
#include "player/mpd/mpd_orders.h"
#include "player/mpd/mpd_paths.h"
#include "player/mpd/mpd_volume.h"
#include "player/titleformat/info_track.h"

namespace pelorine::player::mpd {
namespace fs = std::filesystem;

namespace {

/// The change flags an MPD idle mask stands for.
unsigned flags_of_idle(unsigned idle) {
    unsigned flags = 0;
    if (idle & MPD_IDLE_PLAYER) flags |= change::state | change::playing | change::position;
    if (idle & MPD_IDLE_MIXER) flags |= change::volume;
    if (idle & MPD_IDLE_OPTIONS) flags |= change::order;
    // The one playlist is the queue: its length is in the playlists' view too.
    if (idle & MPD_IDLE_QUEUE) flags |= change::items | change::playlists | change::playing;
    return flags;
}

}  // namespace

/// What the services share: the connection, and the host-side state MPD does not keep (the
/// last volume set, the selection and focus). Main thread.
struct core {
    core(event_loop& loop, console& out, settings s) : mpd(loop, out, std::move(s)), out(out) {}

    client mpd;
    console& out;
    std::optional<float> last_db;
    int last_percent = -1;
    std::vector<bool> selection;
    std::size_t focus = host::infinite_size;
    std::mt19937 random{std::random_device{}()};

    const mirror& m() const { return mpd.state(); }
    bool stopped() const { return m().state != MPD_STATE_PLAY && m().state != MPD_STATE_PAUSE; }

    /// The URI MPD takes for one of the host's items; empty when MPD cannot take it.
    std::string uri_of(const host::track_ptr& t) { return t ? uri_of_location(t->get_location().path) : std::string(); }
    std::string uri_of_location(const std::string& location) {
        auto native = host::native_path_of_location(location);
        if (!native) return location.find("://") != std::string::npos ? location : std::string();
        auto mapped = map_path(*native, mpd.music_directory(), mpd.local_socket());
        return mapped.what == mapped_path::kind::refused ? std::string() : mapped.text;
    }
};

namespace {

using track_command = host::playback_control::track_command;

/// The playback-control service over MPD. Main thread.
class playback_service : public external::titled_playback {
public:
    explicit playback_service(std::shared_ptr<core> c) : c_(std::move(c)) {}

    bool get_now_playing(host::track_ptr& out) override {
        const auto& m = c_->m();
        if (c_->stopped() || m.song < 0 || static_cast<std::size_t>(m.song) >= m.queue.size()) return false;
        const auto& item = m.queue[static_cast<std::size_t>(m.song)];
        auto song = dynamic_cast<const info_track*>(item.get());
        if (!song) return false;
        if (m.kbit_rate == 0) {
            out = item;
            return true;
        }
        // The playing item carries MPD's bitrate of the moment, as the host's items carry theirs.
        host::file_info info = song->info();
        info.info_set("bitrate", std::to_string(m.kbit_rate));
        out = host::make_service<info_track>(item->get_location().path, song->native_path(), std::move(info));
        return true;
    }

    void start(track_command command, bool paused) override {
        const auto& m = c_->m();
        const std::size_t count = m.queue.size();
        const bool stopped = c_->stopped(), was_paused = m.state == MPD_STATE_PAUSE;
        const int song = m.song;
        // What to play is chosen here, from the mirror; the worker only sends it.
        std::optional<unsigned> pos;
        bool next = false, prev = false;
        switch (command) {
            case track_command::next:
                if (!stopped)
                    next = true;
                else if (song + 1 < static_cast<int>(count))
                    pos = static_cast<unsigned>(song + 1);
                break;
            case track_command::prev:
                if (!stopped)
                    prev = true;
                else if (song > 0)
                    pos = static_cast<unsigned>(song - 1);
                break;
            case track_command::rand:
                if (count > 0)
                    pos = static_cast<unsigned>(std::uniform_int_distribution<std::size_t>(0, count - 1)(c_->random));
                break;
            case track_command::settrack:
            case track_command::default_:
                if (c_->focus < count && stopped) {
                    pos = static_cast<unsigned>(c_->focus);
                    break;
                }
                [[fallthrough]];
            case track_command::play:
            case track_command::resume:
                break;
        }
        const bool plain = !next && !prev && !pos && command != track_command::next && command != track_command::prev &&
                           command != track_command::rand;
        c_->mpd.run("playing", [=](mpd_connection* conn) {
            bool ok = true;
            if (next)
                ok = mpd_run_next(conn);
            else if (prev)
                ok = mpd_run_previous(conn);
            else if (pos)
                ok = mpd_run_play_pos(conn, *pos);
            else if (plain)
                ok = was_paused ? mpd_run_pause(conn, false) : mpd_run_play(conn);
            if (ok && paused) ok = mpd_run_pause(conn, true);
            return ok;
        });
    }

    void stop() override {
        c_->mpd.run("stop", [](mpd_connection* conn) { return mpd_run_stop(conn); });
    }
    bool is_playing() override { return !c_->stopped(); }
    bool is_paused() override { return c_->m().state == MPD_STATE_PAUSE; }
    void pause(bool paused) override {
        // MPD's pause does nothing when stopped, as the host's does.
        if (c_->stopped()) return;
        c_->mpd.run("pause", [paused](mpd_connection* conn) { return mpd_run_pause(conn, paused); });
    }

    bool get_stop_after_current() override { return stops_after_current(c_->m().repeat, c_->m().single); }
    void set_stop_after_current(bool on) override {
        const auto& m = c_->m();
        bool repeat_track = m.repeat && m.single == MPD_SINGLE_ON;
        auto state = on ? MPD_SINGLE_ONESHOT : (repeat_track ? MPD_SINGLE_ON : MPD_SINGLE_OFF);
        if (repeat_track && on) return;  // a repeated track never ends: nothing to stop after
        c_->mpd.run("stop after current", [state](mpd_connection* conn) { return mpd_run_single_state(conn, state); });
    }

    void set_volume(float db) override {
        db = std::clamp(db, -100.0f, 0.0f);
        int percent = percent_for_db(db);
        // Kept at once: the level reads back as set while MPD's volume matches it.
        c_->last_db = db;
        c_->last_percent = percent;
        c_->mpd.run("the volume", [percent](mpd_connection* conn) {
            return mpd_run_set_volume(conn, static_cast<unsigned>(percent));
        });
    }
    float get_volume() override {
        int v = c_->m().volume;
        if (v < 0) return c_->last_db.value_or(0.0f);
        // A level the phone set reads back as that level while MPD's volume still matches it.
        if (c_->last_db && v == c_->last_percent) return *c_->last_db;
        return db_for_percent(v);
    }

    void playback_seek(double seconds) override {
        if (!playback_can_seek()) return;
        auto s = static_cast<float>(std::max(0.0, seconds));
        c_->mpd.run("a seek", [s](mpd_connection* conn) { return mpd_run_seek_current(conn, s, false); });
    }
    void playback_seek_delta(double seconds) override {
        if (!playback_can_seek()) return;
        double target = std::max(0.0, c_->mpd.position() + seconds);
        auto s = static_cast<float>(target);
        c_->mpd.run("a seek", [s](mpd_connection* conn) { return mpd_run_seek_current(conn, s, false); });
    }
    bool playback_can_seek() override { return !c_->stopped() && c_->m().duration > 0; }
    double playback_get_position() override { return c_->stopped() ? 0 : c_->mpd.position(); }
    double playback_get_length() override { return c_->stopped() ? 0 : c_->m().duration; }

protected:
    external::playing_place place_of_playing() override {
        // The title may show the bitrate, which MPD tells only when asked.
        c_->mpd.refresh_if_older(std::chrono::milliseconds(1000));
        const auto& m = c_->m();
        return {static_cast<std::size_t>(m.song), m.queue.size(), m.kbit_rate};
    }

private:
    std::shared_ptr<core> c_;
};

/// Whether MPD takes a URI as a playlist file to `load` rather than a song or folder to `add`.
bool is_playlist_file(std::string_view uri) {
    auto dot = uri.rfind('.');
    if (dot == std::string_view::npos || uri.find('/', dot) != std::string_view::npos) return false;
    std::string ext(uri.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return ext == "m3u" || ext == "m3u8" || ext == "pls";
}

/// The queue as the one playlist: MPD's stored playlists are not offered as playlists of the host.
/// Every query first lets the commands asked before it land (client::settle), so that an add is
/// seen by the next question about the queue while the loop goes on serving everything else; the
/// count waits only for the length (client::settle_length), not for the songs of a large add.
/// Main thread.
class playlist_service : public external::one_playlist {
public:
    explicit playlist_service(std::shared_ptr<core> c) : c_(std::move(c)) {}

    std::size_t playlist_get_item_count(std::size_t playlist) override {
        if (playlist != 0) return 0;
        c_->mpd.settle_length();
        return c_->mpd.queue_length();
    }
    bool playlist_get_item_handle(host::track_ptr& out, std::size_t playlist, std::size_t item) override {
        if (playlist != 0) return false;
        c_->mpd.settle();
        const auto& q = c_->m().queue;
        if (item >= q.size() || !q[item]) return false;
        out = q[item];
        return true;
    }
    std::vector<host::track_ptr> playlist_get_all_items(std::size_t playlist) override {
        if (playlist != 0) return {};
        c_->mpd.settle();
        return c_->m().queue;
    }

    /// Each item is one command: a song or a whole folder inside MPD's music directory is one
    /// `add` of its URI (MPD walks its own database), a playlist file is one `load`. The items land
    /// later; the first index is where they go.
    std::size_t playlist_insert_items(std::size_t playlist, std::size_t base, const std::vector<host::track_ptr>& items,
                                      bool select) override {
        if (playlist != 0 || !c_->mpd.connected()) return host::infinite_size;
        c_->mpd.settle();
        const std::size_t count = c_->m().queue.size();
        if (base > count) base = count;
        std::vector<std::string> uris;
        for (const auto& t : items)
            if (auto uri = c_->uri_of(t); !uri.empty()) uris.push_back(std::move(uri));
        if (uris.empty()) return host::infinite_size;
        const bool at_end = base == count;
        std::string what =
            uris.size() == 1 ? "adding " + uris.front() : "adding " + std::to_string(uris.size()) + " items";
        auto then = [c = c_, base, count, select](bool) {
            std::size_t now = c->mpd.queue_length();
            if (!select) return;
            c->selection.assign(now, false);
            for (std::size_t i = base; i < base + (now > count ? now - count : 0) && i < now; ++i)
                c->selection[i] = true;
        };
        bool queued = c_->mpd.run(
            std::move(what),
            [uris = std::move(uris), at_end, base](mpd_connection* conn) {
                if (!mpd_command_list_begin(conn, false)) return false;
                for (std::size_t i = 0; i < uris.size(); ++i) {
                    const char* uri = uris[i].c_str();
                    bool sent;
                    if (is_playlist_file(uris[i]))
                        sent = at_end ? mpd_send_load(conn, uri)
                                      : mpd_send_load_range_to(conn, uri, 0, UINT_MAX, static_cast<unsigned>(base + i),
                                                               MPD_POSITION_ABSOLUTE);
                    else
                        sent = at_end ? mpd_send_add(conn, uri)
                                      : mpd_send_add_id_to(conn, uri, static_cast<unsigned>(base + i));
                    if (!sent) return false;
                }
                return mpd_command_list_end(conn) && mpd_response_finish(conn);
            },
            std::move(then));
        return queued ? base : host::infinite_size;
    }

    bool playlist_remove_items(std::size_t playlist, const host::bit_array& mask) override {
        if (playlist != 0) return false;
        c_->mpd.settle();
        std::size_t count = c_->m().queue.size();
        std::vector<unsigned> doomed;
        for (std::size_t i = count; i-- > 0;)
            if (mask.get(i)) doomed.push_back(static_cast<unsigned>(i));
        if (doomed.empty()) return true;
        c_->selection.clear();
        if (doomed.size() == count)
            return c_->mpd.run("clearing the queue", [](mpd_connection* conn) { return mpd_run_clear(conn); });
        // Named before the list moves into the command: arguments are evaluated in no set order.
        auto what = "removing " + std::to_string(doomed.size()) + " items";
        return c_->mpd.run(std::move(what), [doomed = std::move(doomed)](mpd_connection* conn) {
            if (!mpd_command_list_begin(conn, false)) return false;
            for (auto pos : doomed)  // from the end, so that each position still names its item
                if (!mpd_send_delete(conn, pos)) return false;
            return mpd_command_list_end(conn) && mpd_response_finish(conn);
        });
    }

    unsigned playlist_abilities() override { return can_move; }

    bool playlist_move_items(std::size_t playlist, const std::vector<std::size_t>& from, std::size_t to) override {
        if (playlist != 0) return false;
        c_->mpd.settle();
        const std::size_t n = c_->m().queue.size();
        if (playlist != 0 || from.empty() || from.size() > n || to > n - from.size()) return false;
        for (std::size_t k = 0; k < from.size(); ++k)
            if (from[k] >= n || (k > 0 && from[k] <= from[k - 1])) return false;
        // MPD moves one song at a time. The songs that go down go first, the last of them first, then
        // those that go up, the first of them first: each lands at its place of the block without
        // shifting one already placed. `now` follows where each song stands meanwhile, and the plan
        // is checked against the order asked for.
        std::vector<std::size_t> wanted;
        std::vector<bool> moving(n, false);
        for (auto i : from) moving[i] = true;
        for (std::size_t i = 0; i < n; ++i)
            if (!moving[i]) wanted.push_back(i);
        wanted.insert(wanted.begin() + static_cast<std::ptrdiff_t>(to), from.begin(), from.end());
        std::vector<std::size_t> now(n);
        for (std::size_t i = 0; i < n; ++i) now[i] = i;
        std::vector<std::pair<unsigned, unsigned>> steps;
        auto step = [&](std::size_t song, std::size_t target) {
            auto at = static_cast<std::size_t>(std::find(now.begin(), now.end(), song) - now.begin());
            if (at == target) return;
            now.erase(now.begin() + static_cast<std::ptrdiff_t>(at));
            now.insert(now.begin() + static_cast<std::ptrdiff_t>(target), song);
            steps.emplace_back(static_cast<unsigned>(at), static_cast<unsigned>(target));
        };
        for (std::size_t k = from.size(); k-- > 0;)
            if (from[k] < to + k) step(from[k], to + k);
        for (std::size_t k = 0; k < from.size(); ++k)
            if (from[k] > to + k) step(from[k], to + k);
        if (now != wanted) return false;
        if (steps.empty()) return true;
        c_->selection.clear();
        auto what = "moving " + std::to_string(from.size()) + " items";
        // The answer waits for MPD's: whoever asked reads the queue next, and a refusal is no success.
        auto taken = std::make_shared<bool>(false);
        if (!c_->mpd.run(
                std::move(what),
                [steps = std::move(steps)](mpd_connection* conn) {
                    if (!mpd_command_list_begin(conn, false)) return false;
                    for (auto [a, b] : steps)
                        if (!mpd_send_move(conn, a, b)) return false;
                    return mpd_command_list_end(conn) && mpd_response_finish(conn);
                },
                [taken](bool ok) { *taken = ok; }))
            return false;
        c_->mpd.settle();
        return *taken;
    }

    void playlist_set_selection(std::size_t playlist, const host::bit_array& mask) override {
        if (playlist != 0) return;
        c_->mpd.settle();
        c_->selection.assign(c_->m().queue.size(), false);
        for (std::size_t i = 0; i < c_->selection.size(); ++i) c_->selection[i] = mask.get(i);
    }
    bool playlist_is_item_selected(std::size_t playlist, std::size_t item) override {
        return playlist == 0 && item < c_->selection.size() && item < c_->m().queue.size() && c_->selection[item];
    }
    void playlist_set_focus_item(std::size_t playlist, std::size_t item) override {
        if (playlist != 0) return;
        c_->mpd.settle();
        if (item < c_->m().queue.size()) c_->focus = item;
    }
    std::size_t playlist_get_focus_item(std::size_t playlist) override {
        return playlist == 0 && c_->focus < c_->m().queue.size() ? c_->focus : host::infinite_size;
    }
    bool playlist_execute_default_action(std::size_t playlist, std::size_t item) override {
        if (playlist != 0) return false;
        c_->mpd.settle();
        if (item >= c_->m().queue.size()) return false;
        return c_->mpd.run("playing item " + std::to_string(item + 1), [item](mpd_connection* conn) {
            return mpd_run_play_pos(conn, static_cast<unsigned>(item));
        });
    }

    std::size_t playback_order_get_count() override { return orders.size(); }
    const char* playback_order_get_name(std::size_t index) override {
        return index < orders.size() ? orders[index].name : nullptr;
    }
    std::size_t playback_order_get_active() override {
        return order_of(c_->m().random, c_->m().repeat, c_->m().single);
    }
    void playback_order_set_active(std::size_t index) override {
        if (index >= orders.size()) return;
        const auto& o = orders[index];
        // A pending "stop after current" outlives a change of order, as it does on the host.
        bool stop_after = stops_after_current(c_->m().repeat, c_->m().single) && !o.single;
        auto single = o.single ? MPD_SINGLE_ON : (stop_after ? MPD_SINGLE_ONESHOT : MPD_SINGLE_OFF);
        c_->mpd.run("the playback order", [random = o.random, repeat = o.repeat, single](mpd_connection* conn) {
            if (!mpd_command_list_begin(conn, false)) return false;
            bool sent =
                mpd_send_random(conn, random) && mpd_send_repeat(conn, repeat) && mpd_send_single_state(conn, single);
            return sent && mpd_command_list_end(conn) && mpd_response_finish(conn);
        });
    }

protected:
    std::string list_name() override { return "MPD queue"; }
    std::size_t playing_item() override {
        const auto& m = c_->m();
        bool playing = !c_->stopped() && m.song >= 0 && static_cast<std::size_t>(m.song) < m.queue.size();
        return playing ? static_cast<std::size_t>(m.song) : host::infinite_size;
    }

private:
    std::shared_ptr<core> c_;
};

/// Paths become items for MPD without asking it anything, so that resolving never waits on MPD:
/// inside the music directory a file, a folder or a playlist file is one item standing for its
/// URI (the add hands it to MPD whole); outside it, over a local socket, a folder gives its audio
/// files as file:// items. Main thread.
class resolver_service : public host::location_resolver {
public:
    explicit resolver_service(std::shared_ptr<core> c) : c_(std::move(c)) {}

    bool process_locations(const std::vector<std::string>& locations, std::vector<host::track_ptr>& out, bool,
                           const char* restrict_mask, const char* exclude_mask, HWND) override {
        if (!c_->mpd.connected()) return false;
        bool any = false;
        for (const auto& location : locations) {
            auto native = host::native_path_of_location(location);
            if (!native) continue;
            auto mapped = map_path(*native, c_->mpd.music_directory(), c_->mpd.local_socket());
            std::vector<std::string> natives;
            bool whole = false;  // one item for MPD to expand: the masks do not apply to it
            switch (mapped.what) {
                case mapped_path::kind::uri: {
                    std::error_code ec;
                    // What MPD's database cannot hold is not offered to it: a folder, a playlist
                    // file or an audio file that is there (MPD says what it refuses of these).
                    if (!fs::exists(*native, ec)) continue;
                    whole = fs::is_directory(*native, ec);
                    natives.push_back(*native);
                    break;
                }
                case mapped_path::kind::file_uri:
                    collect_local(*native, natives);
                    break;
                case mapped_path::kind::refused:
                    c_->out.error("MPD at " + c_->mpd.address().display() +
                                  " takes no file outside its music directory " + "over TCP: " + mapped.text +
                                  " was not added");
                    continue;
            }
            any = true;
            for (auto& n : natives) {
                auto name = fs::path(n).filename().string();
                if (!whole && !host::name_masks::parse(restrict_mask, exclude_mask).keeps(name)) continue;
                host::file_info info;
                out.push_back(host::make_service<info_track>("file://" + n, n, std::move(info)));
            }
        }
        return any;
    }

private:
    /// A file as it is; a folder's audio files, recursively, in path order.
    static void collect_local(const std::string& native, std::vector<std::string>& out) {
        std::error_code ec;
        if (!fs::is_directory(native, ec)) {
            out.push_back(native);
            return;
        }
        auto files = external::audio_files_under(native);
        out.insert(out.end(), files.begin(), files.end());
    }

    std::shared_ptr<core> c_;
};

}  // namespace

services::services(event_loop& loop, console& out, settings s)
    : changes_(loop), core_(std::make_shared<core>(loop, out, std::move(s))) {
    core_->mpd.on_change([this](unsigned idle) { changes_.raise(flags_of_idle(idle)); });
    art_ = std::make_unique<picture_source>(core_->mpd,
                                            [c = core_.get()](const std::string& l) { return c->uri_of_location(l); });
}

services::~services() { shutdown(); }

void services::start() { core_->mpd.start(); }

void services::shutdown() {
    core_->mpd.close();
    core_->mpd.on_change(nullptr);
}

client& services::connection() { return core_->mpd; }

void services::register_services(const external::service_adder& add) {
    external::add_player_services(add, host::make_service<playback_service>(core_),
                                  host::make_service<playlist_service>(core_),
                                  host::make_service<resolver_service>(core_));
}

}  // namespace pelorine::player::mpd
