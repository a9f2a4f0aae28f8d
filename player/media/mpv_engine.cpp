/*
 * Drives one libmpv instance: the constructor sets the options, starts mpv and then registers the
 * wakeup callback. Commands and property calls go to the handle, and what becomes of a file is
 * learned later through drain, which turns mpv's events into engine_event values. A null handle
 * marks an engine that failed to start or was closed, and the members test it before they call
 * mpv.
 */
#include "player/media/mpv_engine.h"

#include <mpv/client.h>

#include <charconv>
#include <string_view>
#include <vector>

namespace pelorine::player {

mpv_engine::mpv_engine(const media_options& options, std::function<void()> wakeup) : wakeup_(std::move(wakeup)) {
    handle_ = mpv_create();
    if (!handle_) {
        failure_ = "could not create the mpv instance";
        return;
    }
    // An untimed run uses the null output whatever driver is configured, and ao-null-untimed lets
    // it take audio faster than real time.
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
    // With no driver named, the option is left unset and mpv picks an output itself.
    if (!ao.empty()) settings.emplace_back("ao", ao);
    if (options.untimed) settings.emplace_back("ao-null-untimed", "yes");
    for (const auto& [name, value] : settings) {
        // Options that this mpv build does not know are not fatal: the rest still hold.
        mpv_set_option_string(handle_, name, value.c_str());
    }
    // Options such as config and terminal must be set before this call, because mpv acts on them
    // while it starts.
    if (int rc = mpv_initialize(handle_); rc < 0) {
        failure_ = std::string("could not start mpv: ") + mpv_error_string(rc);
        mpv_terminate_destroy(handle_);
        handle_ = nullptr;
        return;
    }
    // From here on mpv may call on_wakeup from its own threads with this address, so the callback
    // must be unregistered before the engine goes.
    mpv_set_wakeup_callback(handle_, &mpv_engine::on_wakeup, this);
}

mpv_engine::~mpv_engine() { close(); }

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

std::int64_t mpv_engine::load(const std::string& native_path) {
    if (!handle_) return -1;
    // A relative path must not be taken for a protocol ("x:y") or an option ("-x").
    std::string path = native_path.starts_with('/') ? native_path : "./" + native_path;
    const char* cmd[] = {"loadfile", path.c_str(), "replace", nullptr};
    mpv_node result{};
    // mpv_command_ret is used for its reply, a map that holds the new entry's id. The start_file
    // and end_file events carry the same id, so a caller can match them to this load.
    if (mpv_command_ret(handle_, cmd, &result) < 0) return -1;
    std::int64_t entry = -1;
    if (result.format == MPV_FORMAT_NODE_MAP) {
        for (int i = 0; i < result.u.list->num; ++i)
            if (std::string_view(result.u.list->keys[i]) == "playlist_entry_id" &&
                result.u.list->values[i].format == MPV_FORMAT_INT64)
                entry = result.u.list->values[i].u.int64;
    }
    // The reply's contents are the caller's to free after a successful command; the id has been
    // copied out by now.
    mpv_free_node_contents(&result);
    return entry;
}

void mpv_engine::stop() {
    if (!handle_) return;
    const char* cmd[] = {"stop", nullptr};
    mpv_command(handle_, cmd);
}

void mpv_engine::set_pause(bool paused) {
    if (!handle_) return;
    // MPV_FORMAT_FLAG reads an int through the pointer, so the address of a bool would not do.
    int flag = paused ? 1 : 0;
    mpv_set_property(handle_, "pause", MPV_FORMAT_FLAG, &flag);
}

void mpv_engine::set_volume(double percent) {
    if (!handle_) return;
    mpv_set_property(handle_, "volume", MPV_FORMAT_DOUBLE, &percent);
}

void mpv_engine::seek(double seconds, bool relative) {
    if (!handle_) return;
    char amount[64];
    // to_chars writes a decimal point in every locale, as mpv expects, but no terminator; one byte
    // of the buffer is held back for it. 12.5 becomes "12.5".
    auto end = std::to_chars(amount, amount + sizeof amount - 1, seconds).ptr;
    *end = '\0';
    // With relative set, -5 goes back five seconds from the current position. exact asks for the
    // precise time instead of a nearby keyframe.
    const char* cmd[] = {"seek", amount, relative ? "relative+exact" : "absolute+exact", nullptr};
    mpv_command(handle_, cmd);
}

// Empty also when mpv has no value for the property at the moment, as for a playback position
// while idle.
std::optional<double> mpv_engine::get_double(const char* property) {
    double v = 0;
    if (!handle_ || mpv_get_property(handle_, property, MPV_FORMAT_DOUBLE, &v) < 0) return std::nullopt;
    return v;
}

std::optional<std::int64_t> mpv_engine::get_int(const char* property) {
    std::int64_t v = 0;
    if (!handle_ || mpv_get_property(handle_, property, MPV_FORMAT_INT64, &v) < 0) return std::nullopt;
    return v;
}

// A property that cannot be read gives false, the same as a flag that is off.
bool mpv_engine::get_flag(const char* property) {
    int v = 0;
    return handle_ && mpv_get_property(handle_, property, MPV_FORMAT_FLAG, &v) >= 0 && v != 0;
}

void mpv_engine::drain(const std::function<void(const engine_event&)>& on_event) {
    // The handle is tested on each pass because on_event may call close, after which there is no
    // instance left to ask.
    while (handle_) {
        // A timeout of 0 returns at once, with MPV_EVENT_NONE when the queue is empty. The event
        // is valid only until the next call, so what is needed is copied into out.
        mpv_event* e = mpv_wait_event(handle_, 0);
        if (e->event_id == MPV_EVENT_NONE) return;
        engine_event out;
        switch (e->event_id) {
            case MPV_EVENT_START_FILE:
                out.what = engine_event::kind::start_file;
                out.entry = static_cast<mpv_event_start_file*>(e->data)->playlist_entry_id;
                break;
            case MPV_EVENT_FILE_LOADED:
                // This event carries no entry id, so out.entry stays -1; it belongs to the file of
                // the latest start_file.
                out.what = engine_event::kind::file_loaded;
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
                    // Takes the error reason and whatever reason has no case above.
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
            default:
                // Continues the while loop, not the switch, so other events are dropped without
                // reaching on_event.
                continue;
        }
        on_event(out);
    }
}

}  // namespace pelorine::player
