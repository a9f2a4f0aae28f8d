#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pelorine::player {

/// The host's console: every line goes at once to a file descriptor (standard output) as
/// "HH:MM:SS.mmm " + text, error lines as "HH:MM:SS.mmm ERROR : " + text, and into a ring of the
/// last `capacity` lines that the web interface reads. Any thread; each line is written whole with
/// one write, so lines from different threads never interleave.
class console {
public:
    static constexpr std::size_t capacity = 1000;

    struct line {
        /// 1 for the first line ever written, then one more per line.
        std::uint64_t sequence;
        std::chrono::system_clock::time_point time;
        bool error;
        /// The text as written, without time stamp or error prefix.
        std::string text;
    };

    /// out: where lines are written (-1: nowhere, only the ring). The console does not own it.
    explicit console(int out);

    void print(std::string_view text);
    void error(std::string_view text);

    /// Lines with a sequence number above `after`, oldest first (at most `capacity`).
    std::vector<line> lines_after(std::uint64_t after) const;
    /// Sequence number of the newest line; 0 before the first.
    std::uint64_t last_sequence() const;

    /// Called with each new line, on the thread that wrote it, while the console is locked (so it
    /// must not write to the console); null for none. Replacing it waits for a call in progress.
    void set_listener(std::function<void(const line&)> listener);

    /// "HH:MM:SS.mmm " in local time, as lines are stamped.
    static std::string time_stamp(std::chrono::system_clock::time_point t);

private:
    void add(std::string_view text, bool error);

    const int out_;
    mutable std::mutex mutex_;
    std::deque<line> ring_;
    std::uint64_t last_ = 0;
    std::function<void(const line&)> listener_;
};

}  // namespace pelorine::player
