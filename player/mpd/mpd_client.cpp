/*
 * Keeps the main loop's copy of MPD's state and hands commands to a worker thread. run() gives
 * each command a sequence number, kept in asked_; the worker's events come back through the inbox,
 * where apply() updates the mirror and done() advances landed_. Comparing the two numbers tells
 * the settle functions whether commands are still on their way.
 */
#include "player/mpd/mpd_client.h"

#include <algorithm>
#include <utility>

namespace pelorine::player::mpd {

client::client(event_loop& loop, console& out, settings s)
    : loop_(loop), out_(out), settings_(std::move(s)), inbox_(loop) {}

client::~client() { close(); }

void client::start() {
    if (worker_) return;
    worker::events e;
    e.connected = [this](std::string dir) { connected(std::move(dir)); };
    e.changed = [this](update u) { apply(std::move(u)); };
    e.filling = [this](std::optional<std::size_t> length) {
        // A length is taken only while connected, but clearing it is accepted at any time.
        if (connected_ || !length) filling_ = length;
    };
    e.done = [this](std::uint64_t seq, bool ok) { done(seq, ok); };
    e.lost = [this](std::string why) { lost(why); };
    e.say = [this](std::string line, bool error) {
        if (error)
            out_.error(line);
        else
            out_.print(line);
    };
    worker_ = std::make_unique<worker>(settings_, inbox_.poster(), std::move(e));
}

void client::close() {
    if (worker_) worker_->stop();
    worker_.reset();
    // The worker is joined: what it told and the loop has not run yet is dropped.
    inbox_.clear();
    connected_ = false;
    filling_.reset();
    // Nothing counts as outstanding any more, and the callbacks still waiting in then_ are dropped
    // without being called.
    landed_ = asked_;
    then_.clear();
}

double client::position() const {
    double p = mirror_.elapsed;
    if (mirror_.state == MPD_STATE_PLAY)
        p += std::chrono::duration<double>(std::chrono::steady_clock::now() - mirror_.at).count();
    // With 10 s elapsed at a read 2.5 s ago the result is 12.5, held at the duration once the song
    // should have ended. A duration of 0 sets no limit.
    if (mirror_.duration > 0) p = std::min(p, mirror_.duration);
    return p;
}

bool client::run(std::string what, std::function<bool(mpd_connection*)> command, std::function<void(bool)> then) {
    if (!worker_ || !connected_) {
        out_.error("MPD at " + settings_.address.display() + " is not connected: " + what + " was not applied");
        return false;
    }
    auto seq = worker_->ask({std::move(what), std::move(command)});
    asked_ = seq;
    if (then) then_.emplace(seq, std::move(then));
    return true;
}

void client::settle() {
    if ((landed_ >= asked_ && !filling_) || !connected_ || loop_.is_loop_thread() == false) return;
    // The target is fixed here, so commands queued by handlers that run during the wait do not
    // raise it. Other loop events are handled before this returns, so the caller's view of the
    // mirror may change.
    const auto target = asked_;
    loop_.run_until([&] { return (landed_ >= target && !filling_) || !connected_; });
}

void client::settle_length() {
    if (landed_ >= asked_ || !connected_ || loop_.is_loop_thread() == false) return;
    const auto target = asked_;
    loop_.run_until([&] { return landed_ >= target || !connected_; });
}

void client::refresh_if_older(std::chrono::milliseconds age) {
    if (!connected_ || refresh_queued_ || mirror_.state != MPD_STATE_PLAY ||
        std::chrono::steady_clock::now() - mirror_.at < age)
        return;
    refresh_queued_ = true;
    // The command itself does nothing: the state that lands after it is what refreshes the mirror.
    // The flag keeps a second read from being queued until this one is done.
    run(
        "a status read", [](mpd_connection*) { return true; }, [this](bool) { refresh_queued_ = false; });
}

void client::connected(std::string music_directory) {
    music_directory_ = std::move(music_directory);
    connected_ = true;
    std::string where = music_directory_.empty() ? "music directory unknown" : "music directory " + music_directory_;
    out_.print("Connected to MPD at " + settings_.address.display() + " (" + where + ")");
}

void client::apply(update u) {
    // Assigns only the status part of the mirror and leaves the queue alone.
    static_cast<player_status&>(mirror_) = u.status;
    if (u.queue_changed) {
        filling_.reset();
        // Songs outside the update keep their place: from five songs to a length of 3 with one
        // song for position 1, positions 0 and 2 stay as they were.
        mirror_.queue.resize(u.queue_length);
        for (auto& [pos, track] : u.songs)
            if (pos < mirror_.queue.size()) mirror_.queue[pos] = std::move(track);
    }
    changed(u.idle_events);
}

void client::done(std::uint64_t seq, bool ok) {
    landed_ = std::max(landed_, seq);
    auto it = then_.find(seq);
    if (it == then_.end()) return;
    // Moved out and erased before the call, because the callback may call run() or close(), which
    // change then_.
    auto f = std::move(it->second);
    then_.erase(it);
    f(ok);
}

void client::lost(const std::string& why) {
    connected_ = false;
    filling_.reset();
    // Emptied before changed(), so that listeners already see the empty state.
    mirror_ = mirror{};
    out_.error("Lost MPD at " + settings_.address.display() + " (" + why + "); reconnecting");
    changed(~0u);
}

void client::changed(unsigned idle_events) {
    if (idle_events && on_change_) on_change_(idle_events);
}

}  // namespace pelorine::player::mpd
