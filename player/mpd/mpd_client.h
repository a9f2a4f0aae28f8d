#pragma once

#include <mpd/client.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/services/track.h"
#include "player/mpd/mpd_worker.h"
#include "player/runtime/console.h"
#include "player/runtime/event_loop.h"
#include "player/runtime/loop_events.h"

namespace pelorine::player::mpd {

/// What the host last learnt of MPD's player, options and queue.
struct mirror : player_status {
    std::vector<host::track_ptr> queue;
};

/// The host's view of MPD, on the main loop. The connection itself belongs to a worker thread
/// (see worker), so that no peer's slowness holds the loop: commands are queued to it and return
/// at once, and what MPD answers lands here as it arrives. When MPD goes away the mirror empties,
/// one console line says so, and the worker connects again with back-off. Main thread only.
class client {
public:
    client(event_loop& loop, console& out, settings s);
    ~client();
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    /// Starts the worker, which connects (or retries). Call once, on the main thread.
    void start();
    /// Disconnects and stops retrying; idempotent.
    void close();

    bool connected() const noexcept { return connected_; }
    /// The mirror: its queue holds every song once settle() has returned.
    const mirror& state() const noexcept { return mirror_; }
    /// The queue's length: MPD's newest once settle_length() has returned, even while the
    /// songs of a large change are still being read (the mirror's queue is the older one then).
    std::size_t queue_length() const noexcept { return filling_ ? *filling_ : mirror_.queue.size(); }
    /// Seconds into the current song now (the mirror's elapsed, advanced while playing).
    double position() const;
    const std::string& music_directory() const noexcept { return music_directory_; }
    bool local_socket() const noexcept { return settings_.address.is_local_socket(); }
    const mpd::address& address() const noexcept { return settings_.address; }

    /// Queues a command for MPD (see worker::command: it runs on the worker and captures values
    /// only). `then`, when given, runs on the main thread once the command's answer and the state
    /// after it have landed, with whether MPD took it. False, with a console line, when MPD is not
    /// connected: the command is not kept.
    bool run(std::string what, std::function<bool(mpd_connection*)> command, std::function<void(bool ok)> then = {});
    /// Returns once every command queued so far has landed with the songs it brought into the
    /// queue (or MPD went away), running the main loop meanwhile, so that a query sees what was
    /// asked before it. At once when nothing is on its way.
    void settle();
    /// The same, for a query of the queue's length alone: returns once the commands have landed,
    /// without waiting for the songs of a large change (queue_length() is right then).
    void settle_length();
    /// Reads the status again when the mirror is older than `age` while MPD plays: MPD sends no
    /// idle event for what changes by itself as a song plays (its bitrate). Does not wait.
    void refresh_if_older(std::chrono::milliseconds age);

    /// Called on the main thread with MPD's idle events (MPD_IDLE_* bits) once the mirror holds
    /// what they announced; every bit when the connection came or went.
    void on_change(std::function<void(unsigned idle_events)> f) { on_change_ = std::move(f); }

private:
    void connected(std::string music_directory);
    void apply(update u);
    void done(std::uint64_t seq, bool ok);
    void lost(const std::string& why);
    void changed(unsigned idle_events);

    event_loop& loop_;
    console& out_;
    settings settings_;
    std::string music_directory_;
    bool connected_ = false;
    mirror mirror_;
    std::uint64_t asked_ = 0;
    std::uint64_t landed_ = 0;
    /// The queue's new length while its songs are being read (worker::events::filling).
    std::optional<std::size_t> filling_;
    bool refresh_queued_ = false;
    std::map<std::uint64_t, std::function<void(bool)>> then_;
    std::function<void(unsigned)> on_change_;
    /// What the worker tells, on its way to the main thread; dropped with the connection.
    inbox_event inbox_;
    std::unique_ptr<worker> worker_;
};

}  // namespace pelorine::player::mpd
