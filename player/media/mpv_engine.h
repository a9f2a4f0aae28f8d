#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "player/media/media_options.h"

struct mpv_handle;

namespace pelorine::player {

/// What the player learns from mpv.
struct engine_event {
    enum class kind { start_file, file_loaded, end_file, shutdown };
    enum class end_reason { eof, stop, quit, error, redirect };
    kind what = kind::start_file;
    /// The playlist entry of start_file and end_file (mpv's playlist_entry_id).
    std::int64_t entry = -1;
    end_reason reason = end_reason::eof;
    /// mpv's error text for end_reason::error.
    std::string error;
};

/// One libmpv instance with the player's options: no video, no configuration files, no
/// terminal, no input, idle between files, files not kept open at their end. mpv runs its own
/// threads; its wakeups arrive on one of them and call `wakeup` there, which must only hand work
/// to the main thread. Every other member: main thread.
class mpv_engine {
public:
    mpv_engine(const media_options& options, std::function<void()> wakeup);
    ~mpv_engine();
    mpv_engine(const mpv_engine&) = delete;
    mpv_engine& operator=(const mpv_engine&) = delete;

    /// False when mpv could not be started; every call then does nothing.
    bool ok() const noexcept { return handle_ != nullptr; }
    /// The text of the start-up failure, if any.
    const std::string& failure() const noexcept { return failure_; }

    /// Replaces what plays with a file; its playlist entry, or -1 when mpv refused the command.
    std::int64_t load(const std::string& native_path);
    void stop();
    void set_pause(bool paused);
    void set_volume(double percent);
    void seek(double seconds, bool relative);
    std::optional<double> get_double(const char* property);
    std::optional<std::int64_t> get_int(const char* property);
    bool get_flag(const char* property);

    /// Takes every queued event, without waiting, and hands each to on_event.
    void drain(const std::function<void(const engine_event&)>& on_event);

    /// Ends mpv (idempotent); afterwards the engine is as one that could not start.
    void close();

private:
    static void on_wakeup(void* self);

    mpv_handle* handle_ = nullptr;
    std::function<void()> wakeup_;
    std::string failure_;
};

}  // namespace pelorine::player
