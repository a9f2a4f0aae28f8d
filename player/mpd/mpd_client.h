#pragma once

#include <mpd/client.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/services/track.h"
#include "player/mpd/mpd_address.h"
#include "player/mpd/mpd_connect.h"
#include "player/remote/backoff_timer.h"
#include "player/runtime/console.h"
#include "player/runtime/event_loop.h"

namespace pelorine::player::mpd {

/// How the host reaches MPD.
struct settings {
    mpd::address address;
    /// MPD's music directory as this machine sees it; empty: ask MPD (local socket only).
    std::string music_directory;
    /// Bound of every call on the connection; a silent MPD is taken as gone after it.
    unsigned timeout_ms = 3000;
    /// First and longest wait before connecting again after MPD went away.
    std::chrono::milliseconds retry_first{200};
    std::chrono::milliseconds retry_max{5000};
};

/// What the host last learnt of MPD's player, options and queue.
struct mirror {
    enum mpd_state state = MPD_STATE_STOP;
    /// Seconds into the playing song when `at` was taken.
    double elapsed = 0;
    double duration = 0;
    std::chrono::steady_clock::time_point at{};
    /// 0 to 100; -1 when MPD has no mixer.
    int volume = -1;
    bool random = false;
    bool repeat = false;
    enum mpd_single_state single = MPD_SINGLE_OFF;
    /// Queue position of the current song, or -1.
    int song = -1;
    unsigned kbit_rate = 0;
    std::vector<host::track_ptr> queue;
};

/// The host's connection to MPD, on the main loop: between commands the connection waits in
/// `idle` and the loop watches its socket; a command leaves idle (noidle), runs, reads the status
/// back (and the queue's changes) and enters idle again. Every call is bounded by the connection's
/// time-out. When MPD goes away the mirror empties, one console line says so, and a back-off timer
/// connects again. Main thread only.
class client {
public:
    client(event_loop& loop, console& out, settings s);
    ~client();
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    /// Connects (or schedules a retry). Call once, on the main thread.
    void start();
    /// Disconnects and stops retrying; idempotent.
    void close();

    bool connected() const noexcept { return conn_ != nullptr; }
    const mirror& state() const noexcept { return mirror_; }
    /// Seconds into the current song now (the mirror's elapsed, advanced while playing).
    double position() const;
    const std::string& music_directory() const noexcept { return music_directory_; }
    bool local_socket() const noexcept { return settings_.address.is_local_socket(); }
    const mpd::address& address() const noexcept { return settings_.address; }

    /// Runs a command (send and finish its response inside `command`), then refreshes the mirror.
    /// False when not connected, or MPD refused it (the refusal is reported on the console).
    bool run(const std::function<bool(mpd_connection*)>& command);
    /// Reads the status again when the mirror is older than `age` while MPD plays: MPD sends no
    /// idle event for what changes by itself as a song plays (its bitrate). One round trip.
    void refresh_if_older(std::chrono::milliseconds age);
    /// The song URIs under an MPD URI (a directory, recursively, or a song), in MPD's order.
    bool list_songs(const std::string& uri, std::vector<std::string>& out);

    /// Called on the main thread with MPD's idle events (MPD_IDLE_* bits) once the mirror holds
    /// what they announced; every bit when the connection came or went.
    void on_change(std::function<void(unsigned idle_events)> f) { on_change_ = std::move(f); }

private:
    void connect();
    void connected(host::unique_fd fd, const std::string& welcome);
    void connect_failed(const std::string& why);
    void retry_later();
    void lost(const std::string& why);
    bool check(const char* what);
    void enter_idle();
    bool leave_idle();
    void on_readable(short revents);
    bool refresh();
    bool load_queue(bool full);
    host::track_ptr make_song_track(const mpd_song* song) const;
    void changed(unsigned idle_events);

    event_loop& loop_;
    console& out_;
    settings settings_;
    std::string music_directory_;
    mpd_connection* conn_ = nullptr;
    std::unique_ptr<connector> connecting_;
    std::optional<event_loop::watch_id> watch_;
    remote::backoff_timer retry_;
    bool idling_ = false;
    bool closed_ = false;
    bool announced_failure_ = false;
    std::optional<unsigned> queue_version_;
    mirror mirror_;
    std::function<void(unsigned)> on_change_;
    /// Events MPD answered a noidle with, told after the command's refresh.
    unsigned left_idle_events_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pelorine::player::mpd
