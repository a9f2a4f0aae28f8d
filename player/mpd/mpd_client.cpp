#include "player/mpd/mpd_client.h"

#include <mpd/async.h>

#include <algorithm>
#include <array>
#include <utility>

#include "player/mpd/mpd_paths.h"
#include "player/titleformat/info_track.h"

namespace pelorine::player::mpd {
namespace {

/// Queue entries asked for in one answer.
constexpr unsigned queue_window = 4096;

constexpr unsigned idle_events = MPD_IDLE_PLAYER | MPD_IDLE_MIXER | MPD_IDLE_OPTIONS | MPD_IDLE_QUEUE;

/// MPD's tags under the names title formatting reads.
struct tag_name {
    enum mpd_tag_type tag;
    const char* name;
};
constexpr std::array<tag_name, 12> tag_names{{
    {MPD_TAG_ARTIST, "artist"},
    {MPD_TAG_ALBUM, "album"},
    {MPD_TAG_ALBUM_ARTIST, "album artist"},
    {MPD_TAG_TITLE, "title"},
    {MPD_TAG_TRACK, "tracknumber"},
    {MPD_TAG_DISC, "discnumber"},
    {MPD_TAG_GENRE, "genre"},
    {MPD_TAG_DATE, "date"},
    {MPD_TAG_COMPOSER, "composer"},
    {MPD_TAG_PERFORMER, "performer"},
    {MPD_TAG_COMMENT, "comment"},
    {MPD_TAG_NAME, "name"},
}};

}  // namespace

client::client(event_loop& loop, console& out, settings s)
    : loop_(loop), out_(out), settings_(std::move(s)), retry_(loop_, settings_.retry_first, settings_.retry_max) {}

client::~client() { close(); }

void client::start() { connect(); }

void client::close() {
    closed_ = true;
    connecting_.reset();
    retry_.cancel();
    if (watch_) loop_.remove_watch(*watch_);
    watch_.reset();
    if (conn_) mpd_connection_free(conn_);
    conn_ = nullptr;
    idling_ = false;
}

double client::position() const {
    double p = mirror_.elapsed;
    if (mirror_.state == MPD_STATE_PLAY)
        p += std::chrono::duration<double>(std::chrono::steady_clock::now() - mirror_.at).count();
    if (mirror_.duration > 0) p = std::min(p, mirror_.duration);
    return p;
}

void client::connect() {
    retry_.forget();
    if (closed_ || connecting_) return;
    connecting_ = std::make_unique<connector>(loop_, settings_.address, std::chrono::milliseconds(settings_.timeout_ms),
                                              [this](host::unique_fd fd, std::string welcome, std::string error) {
                                                  // The connector is done: it goes once this call is over.
                                                  loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
                                                      if (alive.lock()) connecting_.reset();
                                                  });
                                                  if (fd)
                                                      connected(std::move(fd), welcome);
                                                  else
                                                      connect_failed(error);
                                              });
}

void client::connect_failed(const std::string& why) {
    if (!announced_failure_)
        out_.error("Cannot reach MPD at " + settings_.address.display() + " (" + why + "); trying again");
    announced_failure_ = true;
    retry_later();
}

void client::connected(host::unique_fd fd, const std::string& welcome) {
    if (closed_) return;
    const auto& a = settings_.address;
    auto* async = mpd_async_new(fd.get());
    if (!async) return connect_failed("out of memory");
    fd.release();  // the async object owns it now
    conn_ = mpd_connection_new_async(async, welcome.c_str());
    if (!conn_ || mpd_connection_get_error(conn_) != MPD_ERROR_SUCCESS) {
        std::string why = conn_ ? mpd_connection_get_error_message(conn_) : "out of memory";
        if (conn_) mpd_connection_free(conn_);
        conn_ = nullptr;
        return connect_failed(why);
    }
    mpd_connection_set_timeout(conn_, settings_.timeout_ms);
    if (!a.password.empty() && !mpd_run_password(conn_, a.password.c_str())) {
        // The password itself never reaches the console.
        std::string why = mpd_connection_get_error_message(conn_);
        mpd_connection_free(conn_);
        conn_ = nullptr;
        if (!announced_failure_) out_.error("MPD at " + a.display() + " refused the password (" + why + ")");
        announced_failure_ = true;
        retry_later();
        return;
    }
    music_directory_ = settings_.music_directory;
    if (music_directory_.empty() && a.is_local_socket()) {
        if (mpd_send_command(conn_, "config", nullptr)) {
            while (auto* pair = mpd_recv_pair(conn_)) {
                if (std::string_view(pair->name) == "music_directory") music_directory_ = pair->value;
                mpd_return_pair(conn_, pair);
            }
            mpd_response_finish(conn_);
        }
        if (mpd_connection_get_error(conn_) == MPD_ERROR_SERVER) {
            mpd_connection_clear_error(conn_);
        } else if (!check("config")) {
            return;
        }
    }
    announced_failure_ = false;
    retry_.reset();
    queue_version_.reset();
    std::string where = music_directory_.empty() ? "music directory unknown" : "music directory " + music_directory_;
    out_.print("Connected to MPD at " + a.display() + " (" + where + ")");
    if (!refresh()) {
        // A status MPD refused leaves nothing to mirror: start again later.
        if (conn_) lost("the status could not be read");
        return;
    }
    watch_ = loop_.add_watch(mpd_connection_get_fd(conn_), POLLIN, [this](short revents) { on_readable(revents); });
    enter_idle();
    changed(~0u);
}

void client::retry_later() {
    if (closed_) return;
    retry_.schedule([this] { connect(); });
}

void client::lost(const std::string& why) {
    if (watch_) loop_.remove_watch(*watch_);
    watch_.reset();
    if (conn_) mpd_connection_free(conn_);
    conn_ = nullptr;
    idling_ = false;
    mirror_ = mirror{};
    queue_version_.reset();
    out_.error("Lost MPD at " + settings_.address.display() + " (" + why + "); reconnecting");
    announced_failure_ = true;
    retry_.reset();
    retry_later();
    changed(~0u);
}

bool client::check(const char* what) {
    if (!conn_) return false;
    auto error = mpd_connection_get_error(conn_);
    if (error == MPD_ERROR_SUCCESS) return true;
    std::string message = mpd_connection_get_error_message(conn_);
    if (error == MPD_ERROR_SERVER) {
        out_.error(std::string("MPD refused ") + what + ": " + message);
        if (mpd_connection_clear_error(conn_)) return false;
    }
    lost(message);
    return false;
}

void client::enter_idle() {
    if (!conn_ || idling_) return;
    if (!mpd_send_idle_mask(conn_, static_cast<enum mpd_idle>(idle_events))) {
        check("idle");
        return;
    }
    idling_ = true;
}

bool client::leave_idle() {
    if (!conn_) return false;
    if (!idling_) return true;
    idling_ = false;
    // Whatever happened meanwhile is read back by the refresh that follows every command.
    if (!mpd_send_noidle(conn_)) return check("noidle");
    left_idle_events_ |= mpd_recv_idle(conn_, false);
    return check("noidle");
}

void client::on_readable(short) {
    if (!conn_ || !idling_) return;
    idling_ = false;
    auto events = mpd_recv_idle(conn_, false);
    if (events == 0) {
        lost(mpd_connection_get_error(conn_) == MPD_ERROR_SUCCESS ? "connection closed"
                                                                  : mpd_connection_get_error_message(conn_));
        return;
    }
    if (!refresh()) return;
    enter_idle();
    changed(events);
}

bool client::run(const std::function<bool(mpd_connection*)>& command) {
    if (!leave_idle()) return false;
    bool ok = command(conn_);
    ok = check("a command") && ok;
    if (!conn_) return false;
    if (!refresh()) return false;
    enter_idle();
    changed(std::exchange(left_idle_events_, 0));
    return ok;
}

void client::refresh_if_older(std::chrono::milliseconds age) {
    if (!conn_ || mirror_.state != MPD_STATE_PLAY || std::chrono::steady_clock::now() - mirror_.at < age) return;
    run([](mpd_connection*) { return true; });
}

bool client::list_songs(const std::string& uri, std::vector<std::string>& out) {
    if (!leave_idle()) return false;
    bool ok = false;
    if (mpd_send_list_all(conn_, uri.c_str())) {
        while (auto* pair = mpd_recv_pair_named(conn_, "file")) {
            out.emplace_back(pair->value);
            mpd_return_pair(conn_, pair);
        }
        ok = mpd_response_finish(conn_);
    }
    ok = check(("listing " + uri).c_str()) && ok;
    if (!conn_) return false;
    enter_idle();
    return ok;
}

bool client::refresh() {
    auto* status = mpd_run_status(conn_);
    if (!status) return check("status");
    mirror_.state = mpd_status_get_state(status);
    mirror_.elapsed = mpd_status_get_elapsed_ms(status) / 1000.0;
    mirror_.duration = mpd_status_get_total_time(status);
    mirror_.at = std::chrono::steady_clock::now();
    mirror_.volume = mpd_status_get_volume(status);
    mirror_.random = mpd_status_get_random(status);
    mirror_.repeat = mpd_status_get_repeat(status);
    mirror_.single = mpd_status_get_single_state(status);
    mirror_.song = mpd_status_get_song_pos(status);
    mirror_.kbit_rate = mpd_status_get_kbit_rate(status);
    unsigned version = mpd_status_get_queue_version(status);
    unsigned length = mpd_status_get_queue_length(status);
    mpd_status_free(status);
    if (queue_version_ && *queue_version_ == version) return true;
    bool full = !queue_version_;
    mirror_.queue.resize(length);
    if (!load_queue(full)) return false;
    queue_version_ = version;
    return true;
}

bool client::load_queue(bool full) {
    // In windows, so that no answer outgrows MPD's output buffer (8 MiB by default) however long
    // the queue: each window is one round trip.
    const unsigned length = static_cast<unsigned>(mirror_.queue.size());
    for (unsigned start = 0; start < length || (start == 0 && length == 0); start += queue_window) {
        if (length == 0) break;
        unsigned end = std::min(length, start + queue_window);
        bool sent = full ? mpd_send_list_queue_range_meta(conn_, start, end)
                         : mpd_send_queue_changes_meta_range(conn_, *queue_version_, start, end);
        if (sent) {
            while (auto* song = mpd_recv_song(conn_)) {
                auto pos = mpd_song_get_pos(song);
                if (pos < mirror_.queue.size()) mirror_.queue[pos] = make_song_track(song);
                mpd_song_free(song);
            }
            mpd_response_finish(conn_);
        }
        if (!check("reading the queue")) return false;
    }
    return true;
}

host::track_ptr client::make_song_track(const mpd_song* song) const {
    host::file_info info;
    for (const auto& t : tag_names) {
        for (unsigned i = 0;; ++i) {
            const char* value = mpd_song_get_tag(song, t.tag, i);
            if (!value) break;
            info.meta_add(t.name, value);
        }
    }
    info.set_length(mpd_song_get_duration_ms(song) / 1000.0);
    if (const auto* format = mpd_song_get_audio_format(song)) {
        if (format->sample_rate > 0) info.info_set("samplerate", std::to_string(format->sample_rate));
        if (format->channels > 0) info.info_set("channels", std::to_string(format->channels));
    }
    std::string uri = mpd_song_get_uri(song);
    auto native = native_path_of_uri(uri, music_directory_);
    std::string location = native.empty() ? uri : "file://" + native;
    return host::make_service<info_track>(std::move(location), std::move(native), std::move(info));
}

void client::changed(unsigned idle_events) {
    if (idle_events && on_change_) on_change_(idle_events);
}

}  // namespace pelorine::player::mpd
