#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "player/embedded/media_options.h"

struct mpv_handle;

namespace pelorine::player {

/// What the player learns from mpv.
struct engine_event {
    enum class kind { start_file, file_loaded, end_file, shutdown, load_answer };
    enum class end_reason { eof, stop, quit, error, redirect };
    kind what = kind::start_file;
    /// The playlist entry of start_file, file_loaded, end_file and load_answer (mpv's playlist_entry_id; -1 in
    /// a load_answer when mpv refused the file).
    std::int64_t entry = -1;
    /// load_answer: the load() it answers.
    std::uint64_t load = 0;
    end_reason reason = end_reason::eof;
    /// mpv's error text for end_reason::error.
    std::string error;
};

/// One libmpv instance with the player's options: no video, no configuration files, no
/// terminal, no input, idle between files, files not kept open at their end. mpv runs its own
/// threads; its wakeups arrive on one of them and call `wakeup` there, which must only hand work
/// to the main thread. Every other member: main thread.
///
/// No call waits for mpv: a synchronous call into libmpv waits for mpv's core, which is busy for
/// hundreds of milliseconds while it opens a file, and the main thread would wait with it.
/// Commands and property changes are sent asynchronously (in order), and the properties read
/// are observed: their last values come with the events that drain() takes.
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

    /// Replaces what plays with a file. The number of this load (above 0), whose playlist entry a
    /// load_answer event gives; 0 when the command could not be sent.
    std::uint64_t load(const std::string& native_path);
    void stop();
    void set_pause(bool paused);
    void set_volume(double percent);
    /// Until mpv says where it is, "time-pos" reads as the seek's target.
    void seek(double seconds, bool relative);
    /// The last value mpv reported of an observed property ("time-pos", "duration",
    /// "audio-bitrate", "seekable"); nothing while it has none.
    std::optional<double> get_double(const char* property) const;
    bool get_flag(const char* property) const;

    /// Takes every queued event, without waiting, and hands each to on_event.
    void drain(const std::function<void(const engine_event&)>& on_event);

    /// Ends mpv (idempotent); afterwards the engine is as one that could not start.
    void close();

private:
    static void on_wakeup(void* self);
    /// Index of an observed property in values_, or -1.
    static int observed_index(const char* property);

    mpv_handle* handle_ = nullptr;
    /// The observed properties' last values, by observed_index().
    std::optional<double> values_[4];
    std::uint64_t last_load_ = 0;
    /// The entry of the last start_file, which mpv's file-loaded that follows it belongs to.
    std::int64_t started_entry_ = -1;
    std::function<void()> wakeup_;
    std::string failure_;
};

}  // namespace pelorine::player
