/*
 * Runs one thread that owns the MPD connection and reports back through functions handed to post_.
 * The loop connects, runs queued commands one at a time, and waits in MPD's idle when the queue is
 * empty; after a command or an idle event, refresh reads the status and any queue changes and
 * posts them as one update. Other threads reach it through ask and stop, which change state under
 * mutex_ and then write to the eventfd to end a wait. The mutex guards the command queue, the stop
 * flag and the setting and freeing of conn_, since stop touches the connection's socket from
 * outside.
 */
#include "player/mpd/mpd_worker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "player/mpd/mpd_songs.h"

namespace pelorine::player::mpd {
namespace {

constexpr unsigned idle_events = MPD_IDLE_PLAYER | MPD_IDLE_MIXER | MPD_IDLE_OPTIONS | MPD_IDLE_QUEUE;

}  // namespace

worker::worker(settings s, post_fn post, events e)
    : settings_(std::move(s)),
      post_(std::move(post)),
      events_(std::move(e)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      delay_(settings_.retry_first) {
    // Started in the body, when all members are initialised, because main uses them at once.
    thread_ = std::thread([this] { main(); });
}

worker::~worker() { stop(); }

// A number is returned even after stop, but the command is then discarded and no done event
// follows for it.
std::uint64_t worker::ask(command c) {
    std::uint64_t seq;
    {
        std::lock_guard lock(mutex_);
        seq = next_seq_++;
        if (!stop_) queue_.push_back({seq, std::move(c), std::chrono::steady_clock::now()});
    }
    std::uint64_t one = 1;
    // Written after the push, so a worker that sees the wake finds the command in the queue.
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
    return seq;
}

void worker::stop() {
    {
        std::lock_guard lock(mutex_);
        // A second call, such as the destructor's after an explicit stop, finds the thread already
        // joined.
        if (stop_ && !thread_.joinable()) return;
        stop_ = true;
        // Commands not yet begun vanish without a done event.
        queue_.clear();
        // A read in progress ends at once instead of at its bound.
        if (conn_) ::shutdown(mpd_connection_get_fd(conn_), SHUT_RDWR);
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

bool worker::stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
}

void worker::drain_wake() {
    std::uint64_t count;
    // One read resets the eventfd's counter to zero however many writes it gathered; the next
    // fails at once because the descriptor is non-blocking, which ends the loop.
    while (::read(wake_.get(), &count, sizeof count) > 0) {
    }
}

void worker::say(std::string line, bool error) {
    // The callback is copied into the posted function, which therefore does not refer back to the
    // worker.
    post_([f = events_.say, line = std::move(line), error] { f(line, error); });
}

void worker::main() {
    while (!stopping()) {
        if (!conn_) {
            if (!connect_once()) {
                give_up_stale();
                wait_for(delay_);
                // With a first delay of 1 s and a maximum of 30 s the waits are 1, 2, 4, 8, 16,
                // then 30 s.
                delay_ = std::min(delay_ * 2, settings_.retry_max);
                continue;
            }
            delay_ = settings_.retry_first;
        }
        // Idle is entered only after the queue was found empty. A command that arrives between
        // this test and the poll in idle_once leaves the eventfd readable, so that poll returns at
        // once.
        if (auto q = next()) {
            run(std::move(*q));
            continue;
        }
        idle_once();
    }
    // Freed under the lock, so that stop cannot shut down the socket of a connection that is
    // already gone.
    std::lock_guard lock(mutex_);
    if (conn_) mpd_connection_free(conn_);
    conn_ = nullptr;
}

// Only stop cuts the wait short. A new command wakes the poll, but the loop drains the wake and
// sleeps for the rest, so a burst of commands does not speed up reconnecting.
void worker::wait_for(std::chrono::milliseconds delay) {
    pollfd p{wake_.get(), POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + delay;
    while (!stopping()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) drain_wake();
        if (n < 0 && errno != EINTR) return;
    }
}

bool worker::connect_once() {
    const auto& a = settings_.address;
    // Null means only that memory ran out; a failed connect still returns an object, which carries
    // the error and has to be freed.
    auto* c = mpd_connection_new(a.host.c_str(), a.is_local_socket() ? 0 : a.port, settings_.timeout_ms);
    // Frees the connection directly, so it may be used only before conn_ is set. The reason is
    // passed as a string of its own because the library's message dies with the connection. One
    // line is said per outage, not one per attempt.
    auto fail = [&](const std::string& why, const std::string& line) {
        if (c) mpd_connection_free(c);
        if (!announced_failure_)
            say(line.empty() ? "Cannot reach MPD at " + a.display() + " (" + why + "); trying again" : line, true);
        announced_failure_ = true;
        return false;
    };
    if (!c) return fail("out of memory", {});
    if (mpd_connection_get_error(c) != MPD_ERROR_SUCCESS) return fail(mpd_connection_get_error_message(c), {});
    mpd_connection_set_timeout(c, settings_.timeout_ms);
    if (!a.password.empty() && !mpd_run_password(c, a.password.c_str())) {
        // The password itself never reaches the console.
        std::string why = mpd_connection_get_error_message(c);
        return fail(why, "MPD at " + a.display() + " refused the password (" + why + ")");
    }
    std::string music_directory = settings_.music_directory;
    // A configured directory wins; MPD answers "config" only to clients on its local socket.
    if (music_directory.empty() && a.is_local_socket()) {
        if (mpd_send_command(c, "config", nullptr)) {
            while (auto* pair = mpd_recv_pair(c)) {
                if (std::string_view(pair->name) == "music_directory") music_directory = pair->value;
                mpd_return_pair(c, pair);
            }
            mpd_response_finish(c);
        }
        // A refusal is no failure: the directory stays empty, and songs with relative paths get no
        // native path.
        if (mpd_connection_get_error(c) == MPD_ERROR_SERVER) mpd_connection_clear_error(c);
        if (mpd_connection_get_error(c) != MPD_ERROR_SUCCESS) return fail(mpd_connection_get_error_message(c), {});
    }
    // The result is ignored because a refusal only means more tags to skip; the test below catches
    // a broken connection.
    keep_only_read_tags(c);
    if (mpd_connection_get_error(c) != MPD_ERROR_SUCCESS) return fail(mpd_connection_get_error_message(c), {});
    {
        std::lock_guard lock(mutex_);
        conn_ = c;
        // A stop during the connect found conn_ null and could not end its socket, so that is made
        // up for here, before the reads below.
        if (stop_) ::shutdown(mpd_connection_get_fd(conn_), SHUT_RDWR);
    }
    announced_failure_ = false;
    root_ = music_root(music_directory);
    // An empty version makes refresh read the whole queue, since versions seen on an earlier
    // connection may mean nothing now.
    queue_version_.reset();
    // All event bits are set because anything may have changed while there was no connection.
    if (!refresh(~0u, &music_directory)) {
        // A status MPD refused leaves nothing to mirror: start again later.
        if (conn_) drop("the status could not be read");
        return false;
    }
    return true;
}

// Leaves the command queue alone: waiting commands run on the next connection, unless
// give_up_stale takes them first.
void worker::drop(const std::string& why) {
    {
        std::lock_guard lock(mutex_);
        if (conn_) mpd_connection_free(conn_);
        conn_ = nullptr;
    }
    queue_version_.reset();
    left_idle_events_ = 0;
    // The lost event already tells of the outage, so failed reconnects stay quiet until one
    // succeeds.
    announced_failure_ = true;
    delay_ = settings_.retry_first;
    post_([f = events_.lost, why] { f(why); });
}

void worker::give_up_stale() {
    std::vector<queued> stale;
    {
        std::lock_guard lock(mutex_);
        auto now = std::chrono::steady_clock::now();
        // ask stamps and appends under the same lock, so the oldest command is in front and the
        // first one young enough ends the search.
        while (!queue_.empty() && now - queue_.front().asked >= settings_.command_patience) {
            stale.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
    }
    // Posted after the lock is released, so post_ never runs while mutex_ is held.
    for (auto& q : stale) {
        say("MPD at " + settings_.address.display() + " did not come back: " + q.c.what + " was not applied", true);
        post_([f = events_.done, seq = q.seq] { f(seq, false); });
    }
}

std::optional<worker::queued> worker::next() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    auto q = std::move(queue_.front());
    queue_.pop_front();
    return q;
}

void worker::run(queued q) {
    bool ok = q.c.run(conn_);
    auto error = mpd_connection_get_error(conn_);
    if (error != MPD_ERROR_SUCCESS) {
        std::string message = mpd_connection_get_error_message(conn_);
        // Clearing succeeds only if the connection is still usable; a refusal that cannot be
        // cleared is handled as a lost connection.
        if (error == MPD_ERROR_SERVER && mpd_connection_clear_error(conn_)) {
            say("MPD refused " + q.c.what + ": " + message, true);
        } else {
            say("MPD at " + settings_.address.display() + " did not answer " + q.c.what + " (" + message +
                    "); it may not have been applied",
                true);
            drop(message);
        }
        ok = false;
    }
    bool told = false;
    // Posts done once at most. refresh calls it early when a long queue is still to be read;
    // otherwise it runs at the end, after the new state was posted, so whoever waits for the
    // command finds its effect.
    auto tell = [&] {
        if (!std::exchange(told, true)) post_([f = events_.done, seq = q.seq, ok] { f(seq, ok); });
    };
    // conn_ is null if the error above dropped the connection. The events left over from noidle
    // are handed on and reset in the same step.
    if (conn_) refresh(std::exchange(left_idle_events_, 0u), nullptr, tell);
    tell();
}

void worker::idle_once() {
    if (!mpd_send_idle_mask(conn_, static_cast<enum mpd_idle>(idle_events))) {
        check("idle");
        return;
    }
    pollfd fds[2] = {{mpd_connection_get_fd(conn_), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    int n;
    do {
        n = ::poll(fds, 2, -1);
    } while (n < 0 && errno == EINTR);
    // If both descriptors are ready, MPD's answer goes first; the wake stays pending, and main
    // looks at the queue before idling again.
    if (fds[0].revents) {
        auto events = mpd_recv_idle(conn_, false);
        // No events in answer to a plain idle means an error or a closed connection, so it is not
        // treated as a change.
        if (events == 0) {
            auto error = mpd_connection_get_error(conn_);
            drop(error == MPD_ERROR_SUCCESS ? "connection closed" : mpd_connection_get_error_message(conn_));
            return;
        }
        refresh(events);
        return;
    }
    drain_wake();
    // Whatever happened meanwhile is read back by the refresh after the command that woke us.
    if (!mpd_send_noidle(conn_)) {
        check("noidle");
        return;
    }
    // MPD may have noted changes before noidle reached it; their bits are kept until run passes
    // them to refresh.
    left_idle_events_ |= mpd_recv_idle(conn_, false);
    check("noidle");
}

// False covers both a refusal, after which conn_ is still usable, and a loss, after which it is
// null; callers that care must test conn_.
bool worker::check(const std::string& what) {
    if (!conn_) return false;
    auto error = mpd_connection_get_error(conn_);
    if (error == MPD_ERROR_SUCCESS) return true;
    std::string message = mpd_connection_get_error_message(conn_);
    if (error == MPD_ERROR_SERVER && mpd_connection_clear_error(conn_)) {
        say("MPD refused " + what + ": " + message, true);
        return false;
    }
    drop(message);
    return false;
}

bool worker::refresh(unsigned idle_events, const std::string* connected_to, const std::function<void()>& length_known) {
    auto* status = mpd_run_status(conn_);
    if (!status) return check("status");
    update u;
    u.idle_events = idle_events;
    auto& s = u.status;
    s.state = mpd_status_get_state(status);
    s.elapsed = mpd_status_get_elapsed_ms(status) / 1000.0;
    s.duration = mpd_status_get_total_time(status);
    // Elapsed time goes on growing during playback, so the moment it was read is kept with it.
    s.at = std::chrono::steady_clock::now();
    s.volume = mpd_status_get_volume(status);
    s.random = mpd_status_get_random(status);
    s.repeat = mpd_status_get_repeat(status);
    s.single = mpd_status_get_single_state(status);
    s.song = mpd_status_get_song_pos(status);
    s.kbit_rate = mpd_status_get_kbit_rate(status);
    unsigned version = mpd_status_get_queue_version(status);
    unsigned length = mpd_status_get_queue_length(status);
    mpd_status_free(status);
    if (!queue_version_ || *queue_version_ != version) {
        std::size_t kept = std::min<std::size_t>(length, settings_.queue_limit);
        if (length > kept && !announced_cut_)
            say("MPD's queue holds " + std::to_string(length) + " songs; the phone and the web see the first " +
                    std::to_string(kept),
                true);
        // The notice comes again only after the queue has fitted within the limit in between.
        announced_cut_ = length > kept;
        u.queue_changed = true;
        u.queue_length = kept;
        // A large add (20,000 songs of a folder) takes MPD longer to tell song by song than to
        // make: its length goes ahead, so that a count (the phone's PLEN) is answered at once,
        // while what needs the songs waits for them (client::settle).
        const bool ahead = !connected_to && kept > settings_.queue_window;
        if (ahead) {
            post_([f = events_.filling, kept] { f(kept); });
            if (length_known) length_known();
        }
        if (!read_queue(u, static_cast<unsigned>(kept))) {
            // Withdraws the length announced ahead, since its songs are not coming with this
            // update.
            if (ahead) post_([f = events_.filling] { f(std::nullopt); });
            return false;
        }
        // Set only after a full read, so a failed one is repeated from the old version. The number
        // dates from before the songs were read, so a change made meanwhile differs from it and is
        // fetched next time.
        queue_version_ = version;
    }
    // A new connection is announced with the state it found, so that whoever sees the line finds
    // the queue there.
    if (connected_to) post_([f = events_.connected, dir = *connected_to] { f(dir); });
    post_([f = events_.changed, u = std::move(u)]() mutable { f(std::move(u)); });
    return true;
}

// Without a known version all songs are listed, otherwise only those changed since it. With length
// 2500 and a window of 1000 the requests cover 0 to 1000, 1000 to 2000 and 2000 to 2500, each end
// exclusive.
bool worker::read_queue(update& u, unsigned length) {
    bool full = !queue_version_;
    // A window of 0 would never advance the loop.
    const unsigned window = std::max(1u, settings_.queue_window);
    for (unsigned start = 0; start < length; start += window) {
        unsigned end = std::min(length, start + window);
        bool sent = full ? mpd_send_list_queue_range_meta(conn_, start, end)
                         : mpd_send_queue_changes_meta_range(conn_, *queue_version_, start, end);
        if (sent)
            read_songs(conn_, root_, length,
                       [&](std::size_t pos, host::track_ptr t) { u.songs.emplace_back(pos, std::move(t)); });
        // Catches a failed send and a failed read alike, because both leave their error on the
        // connection.
        if (!check("reading the queue")) return false;
    }
    return true;
}

}  // namespace pelorine::player::mpd
