#pragma once

#include <mpd/client.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/helpers.h"
#include "host/services/track.h"
#include "player/mpd/mpd_address.h"

namespace pelorine::player::mpd {

/// How the host reaches MPD.
struct settings {
    mpd::address address;
    /// MPD's music directory as this machine sees it; empty: ask MPD (local socket only).
    std::string music_directory;
    /// Bound of every read and write on the connection; a peer silent for longer is dropped and
    /// connected again. It holds only the connection's own thread, never the main loop.
    unsigned timeout_ms = 2000;
    /// First and longest wait before connecting again after MPD went away.
    std::chrono::milliseconds retry_first{200};
    std::chrono::milliseconds retry_max{5000};
    /// How long a command asked while MPD stalls waits for it to come back before it is given up.
    std::chrono::milliseconds command_patience{15000};
    /// The most queue entries kept: the phone's playlist counts in 16 bits.
    std::size_t queue_limit = 65535;
    /// Queue entries asked for in one answer, so that no answer outgrows MPD's output buffer (8 MiB
    /// by default) however long the queue.
    unsigned queue_window = 4096;
};

/// MPD's player and options as one status answer gave them.
struct player_status {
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
};

/// What the connection's thread learnt after a command or an idle event: the status, and the
/// queue's new length with the songs that changed (all of them after a connect).
struct update {
    /// MPD's idle events (MPD_IDLE_* bits) that this update answers; every bit after a connect.
    unsigned idle_events = 0;
    player_status status;
    bool queue_changed = false;
    /// Kept length: MPD's length cut to the queue limit.
    std::size_t queue_length = 0;
    std::vector<std::pair<std::size_t, host::track_ptr>> songs;
};

/// A command for MPD: `run` sends it and reads its answer on the connection's thread, from the
/// values it captured (it must not touch the main thread's state). `what` names it on the console.
struct command {
    std::string what;
    std::function<bool(mpd_connection*)> run;
};

/// The one thread that talks to MPD. It connects (with back-off), reads MPD's music directory,
/// status and queue, then waits in `idle` for MPD's events and for commands; after each it reads
/// the status and the queue's changes (`plchanges` since the last version, in windows, never the
/// whole queue again). A change of more than one window tells its length first (`filling`), and
/// the command that made it is `done` then, before its songs are read. Every read is bounded by the settings' time-out:
/// a stalled MPD is dropped and connected again, and the commands asked meanwhile run once it answers (or are given up
/// after the settings' patience, with a console line). A command that was on its way when MPD
/// stopped answering is not sent again: the console says it may not have been applied.
///
/// Everything it learns reaches the main thread through the `post` function given; the events
/// below run there, in order. ask() and stop() are for the main thread; the rest is the worker's.
class worker {
public:
    struct events {
        std::function<void(std::string music_directory)> connected;
        std::function<void(update)> changed;
        /// The queue changed and its songs take more than one answer to read: its new (kept)
        /// length, ahead of the `changed` that brings the songs; nothing (std::nullopt) when that
        /// read failed and no `changed` follows.
        std::function<void(std::optional<std::size_t> length)> filling;
        /// A command finished (run, refused or given up); its sequence number. After `changed`, or
        /// after `filling` when the queue's songs are still being read: whoever waits for the
        /// command's effect on the queue's length need not wait for every song's tags.
        std::function<void(std::uint64_t seq, bool ok)> done;
        std::function<void(std::string why)> lost;
        std::function<void(std::string line, bool error)> say;
    };
    using post_fn = std::function<void(std::function<void()>)>;

    worker(settings s, post_fn post, events e);
    ~worker();
    worker(const worker&) = delete;
    worker& operator=(const worker&) = delete;

    /// Queues a command; its number (counting from 1) comes back through `done`.
    std::uint64_t ask(command c);
    /// Ends the thread within a read's bound and closes the connection; queued commands are
    /// dropped without `done`. Idempotent.
    void stop();

private:
    struct queued {
        std::uint64_t seq;
        command c;
        std::chrono::steady_clock::time_point asked;
    };

    void main();
    bool connect_once();
    void drop(const std::string& why);
    void give_up_stale();
    std::optional<queued> next();
    void run(queued q);
    void idle_once();
    /// Reads the status and what changed in the queue, and posts them. `length_known`, when given,
    /// runs as soon as the queue's new length is posted (before its songs are read).
    bool refresh(unsigned idle_events, const std::string* connected_to = nullptr,
                 const std::function<void()>& length_known = {});
    bool read_queue(update& u, unsigned length);
    bool check(const std::string& what);
    void wait_for(std::chrono::milliseconds delay);
    bool stopping();
    void drain_wake();
    void say(std::string line, bool error);

    settings settings_;
    post_fn post_;
    events events_;
    host::unique_fd wake_;

    std::mutex mutex_;
    std::deque<queued> queue_;
    std::uint64_t next_seq_ = 1;
    bool stop_ = false;

    // The worker's own.
    mpd_connection* conn_ = nullptr;
    std::string root_;
    std::optional<unsigned> queue_version_;
    /// Events MPD answered a noidle with, told with the refresh after the command.
    unsigned left_idle_events_ = 0;
    bool announced_failure_ = false;
    bool announced_cut_ = false;
    std::chrono::milliseconds delay_;
    std::thread thread_;
};

}  // namespace pelorine::player::mpd
