/*
 * Drives one mpv instance as an audio-only player: commands go out asynchronously, and what comes
 * of them returns through drain(), to be run after a wakeup. drain() hands mpv's events to its
 * callback as engine_event and keeps property values in values_, from which get_double() and
 * get_flag() answer without calling mpv. load() numbers its requests, so that an answer can be
 * matched to the load that asked. When mpv cannot be started, failure_ holds the reason and
 * handle_ is null, which turns the commands into no-ops.
 */
#include "player/embedded/mpv_engine.h"

#include <mpv/client.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>
#include <vector>

namespace pelorine::player {
namespace {

/// What the player reads of mpv, observed so that reading it never waits for mpv's core.
constexpr const char* observed[] = {"time-pos", "duration", "audio-bitrate", "seekable"};
/// Reply numbers of loads are these and above; property changes and other commands use 0.
constexpr std::uint64_t first_load = 1;

}  // namespace

// A property's position in the table is also its reply number and its index in values_. Reordering
// the table therefore means changing the constructor's format choice (3 is seekable) and seek(),
// which writes index 0, time-pos.
int mpv_engine::observed_index(const char* property) {
    for (int i = 0; i < static_cast<int>(std::size(observed)); ++i)
        if (std::string_view(observed[i]) == property) return i;
    return -1;
}

mpv_engine::mpv_engine(const media_options& options, std::function<void()> wakeup) : wakeup_(std::move(wakeup)) {
    handle_ = mpv_create();
    if (!handle_) {
        failure_ = "could not create the mpv instance";
        return;
    }
    // untimed wins over the chosen driver: with audio_driver "alsa" and untimed set, ao becomes
    // "null". An empty driver sets no ao at all, which leaves the choice to mpv.
    std::string ao = options.untimed ? "null" : options.audio_driver;
    std::vector<std::pair<const char*, std::string>> settings = {
        {"config", "no"},
        {"terminal", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"osc", "no"},
        {"vid", "no"},
        {"video", "no"},
        {"idle", "yes"},
        {"keep-open", "no"},
        {"audio-display", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"resume-playback", "no"},
        {"save-position-on-quit", "no"},
        // The name sound servers show for the program's stream.
        {"audio-client-name", "Pelorine"},
    };
    if (!ao.empty()) settings.emplace_back("ao", ao);
    if (options.untimed) settings.emplace_back("ao-null-untimed", "yes");
    // Set before mpv_initialize, since options such as config and load-scripts are read while mpv
    // starts.
    for (const auto& [name, value] : settings) {
        // Options that this mpv build does not know are not fatal: the rest still hold.
        mpv_set_option_string(handle_, name, value.c_str());
    }
    if (int rc = mpv_initialize(handle_); rc < 0) {
        failure_ = std::string("could not start mpv: ") + mpv_error_string(rc);
        mpv_terminate_destroy(handle_);
        handle_ = nullptr;
        return;
    }
    for (int i = 0; i < static_cast<int>(std::size(observed)); ++i)
        mpv_observe_property(handle_, static_cast<std::uint64_t>(i), observed[i],
                             i == 3 ? MPV_FORMAT_FLAG : MPV_FORMAT_DOUBLE);
    // mpv may call this from its own threads and allows no client API call inside it, so the hook
    // must only arrange for drain() to run later.
    mpv_set_wakeup_callback(handle_, &mpv_engine::on_wakeup, this);
}

mpv_engine::~mpv_engine() { close(); }

// A second call finds handle_ null and returns, so the destructor may follow an explicit close().
void mpv_engine::close() {
    if (!handle_) return;
    // After this returns mpv makes no further wakeup calls (it calls them under the same lock).
    mpv_set_wakeup_callback(handle_, nullptr, nullptr);
    mpv_terminate_destroy(handle_);
    handle_ = nullptr;
}

void mpv_engine::on_wakeup(void* self) {
    auto engine = static_cast<mpv_engine*>(self);
    if (engine->wakeup_) engine->wakeup_();
}

// Returns the number that drain() later reports as the load of the load_answer, or 0 when nothing
// was sent. A number says only that mpv took the command; whether the file opens is known from
// later events.
std::uint64_t mpv_engine::load(const std::string& native_path) {
    if (!handle_) return 0;
    // A relative path must not be taken for a protocol ("x:y") or an option ("-x").
    std::string path = native_path.starts_with('/') ? native_path : "./" + native_path;
    const char* cmd[] = {"loadfile", path.c_str(), "replace", nullptr};
    // The first number is at least 1, which keeps 0 free for commands whose reply drain() skips.
    // last_load_ moves on only after mpv accepts the command, so a rejected one leaves its number
    // for the next load.
    const std::uint64_t number = std::max(last_load_ + 1, first_load);
    if (mpv_command_async(handle_, number, cmd) < 0) return 0;
    last_load_ = number;
    // What mpv said of the file that played before is not this one's.
    for (auto& v : values_) v.reset();
    return number;
}

void mpv_engine::stop() {
    if (!handle_) return;
    const char* cmd[] = {"stop", nullptr};
    mpv_command_async(handle_, 0, cmd);
}

void mpv_engine::set_pause(bool paused) {
    if (!handle_) return;
    // MPV_FORMAT_FLAG reads an int, not a bool. mpv copies the value during the call, so a local
    // is enough.
    int flag = paused ? 1 : 0;
    mpv_set_property_async(handle_, 0, "pause", MPV_FORMAT_FLAG, &flag);
}

void mpv_engine::set_volume(double percent) {
    if (!handle_) return;
    mpv_set_property_async(handle_, 0, "volume", MPV_FORMAT_DOUBLE, &percent);
}

void mpv_engine::seek(double seconds, bool relative) {
    if (!handle_) return;
    char amount[64];
    // to_chars writes a decimal point whatever the locale, and a double's shortest form fits
    // easily; the size passed leaves one byte for the terminator.
    auto end = std::to_chars(amount, amount + sizeof amount - 1, seconds).ptr;
    *end = '\0';
    const char* cmd[] = {"seek", amount, relative ? "relative+exact" : "absolute+exact", nullptr};
    if (mpv_command_async(handle_, 0, cmd) < 0) return;
    // Moves the cached time-pos at once, so a position read before mpv reports the new one already
    // shows the seek. From 2.0, a relative seek of -5 gives max(0, -3) = 0. With no known position
    // a relative seek leaves it unknown.
    auto& pos = values_[0];
    if (relative && pos)
        pos = std::max(0.0, *pos + seconds);
    else if (!relative)
        pos = std::max(0.0, seconds);
}

// Empty both for a property that is not observed and for one that has no value at present.
std::optional<double> mpv_engine::get_double(const char* property) const {
    int i = observed_index(property);
    return i < 0 ? std::nullopt : values_[i];
}

// Flags are cached as 1.0 or 0.0; an unknown one reads as false.
bool mpv_engine::get_flag(const char* property) const {
    auto v = get_double(property);
    return v && *v != 0;
}

void mpv_engine::drain(const std::function<void(const engine_event&)>& on_event) {
    // One wakeup may stand for several events, so the queue is emptied, with timeout 0 to avoid
    // blocking. Testing handle_ each round ends the loop if on_event closed the engine.
    while (handle_) {
        mpv_event* e = mpv_wait_event(handle_, 0);
        if (e->event_id == MPV_EVENT_NONE) return;
        engine_event out;
        switch (e->event_id) {
            case MPV_EVENT_START_FILE:
                out.what = engine_event::kind::start_file;
                out.entry = static_cast<mpv_event_start_file*>(e->data)->playlist_entry_id;
                // Kept in a member because the matching file-loaded may come in a later drain().
                started_entry_ = out.entry;
                break;
            case MPV_EVENT_FILE_LOADED:
                // mpv names no entry here: it is the one that started last.
                out.what = engine_event::kind::file_loaded;
                out.entry = started_entry_;
                break;
            case MPV_EVENT_END_FILE: {
                auto end = static_cast<mpv_event_end_file*>(e->data);
                out.what = engine_event::kind::end_file;
                out.entry = end->playlist_entry_id;
                switch (end->reason) {
                    case MPV_END_FILE_REASON_EOF:
                        out.reason = engine_event::end_reason::eof;
                        break;
                    case MPV_END_FILE_REASON_STOP:
                        out.reason = engine_event::end_reason::stop;
                        break;
                    case MPV_END_FILE_REASON_QUIT:
                        out.reason = engine_event::end_reason::quit;
                        break;
                    case MPV_END_FILE_REASON_REDIRECT:
                        out.reason = engine_event::end_reason::redirect;
                        break;
                    default:
                        out.reason = engine_event::end_reason::error;
                        out.error = mpv_error_string(end->error);
                        break;
                }
                break;
            }
            case MPV_EVENT_SHUTDOWN:
                out.what = engine_event::kind::shutdown;
                break;
            case MPV_EVENT_PROPERTY_CHANGE: {
                auto change = static_cast<mpv_event_property*>(e->data);
                // Property changes end here: they update the cache and are not passed to on_event.
                if (e->reply_userdata >= std::size(observed)) continue;
                auto& value = values_[e->reply_userdata];
                if (change->format == MPV_FORMAT_DOUBLE && change->data)
                    value = *static_cast<double*>(change->data);
                else if (change->format == MPV_FORMAT_FLAG && change->data)
                    value = *static_cast<int*>(change->data) != 0 ? 1.0 : 0.0;
                else
                    value.reset();
                // Reached also when mpv sends no data because the property is unavailable; the
                // value was then cleared above rather than left stale.
                continue;
            }
            case MPV_EVENT_COMMAND_REPLY: {
                if (e->reply_userdata < first_load) continue;
                out.what = engine_event::kind::load_answer;
                out.load = e->reply_userdata;
                // Stays -1 unless the reply's map holds an integer playlist_entry_id, and
                // load_tracker takes a negative entry as a refusal.
                out.entry = -1;
                auto reply = static_cast<mpv_event_command*>(e->data);
                if (e->error >= 0 && reply && reply->result.format == MPV_FORMAT_NODE_MAP) {
                    const auto* map = reply->result.u.list;
                    for (int i = 0; i < map->num; ++i)
                        if (std::string_view(map->keys[i]) == "playlist_entry_id" &&
                            map->values[i].format == MPV_FORMAT_INT64)
                            out.entry = map->values[i].u.int64;
                }
                // A failed command carries mpv's error text; one that succeeded without naming an
                // entry gets the fixed text, so a refusal has a reason either way.
                if (out.entry < 0) out.error = e->error < 0 ? mpv_error_string(e->error) : "no playlist entry";
                break;
            }
            default:
                continue;
        }
        on_event(out);
    }
}

}  // namespace pelorine::player
