/*
 * Stamps lines of text with the local time, writes them to a file descriptor and keeps the newest
 * ones in memory. Both print() and error() go through add(), which formats the line outside the
 * lock, then writes, stores and announces it under mutex_. The readers and set_listener() take the
 * same mutex, so a reader never sees a line whose write is still in progress.
 */
#include "player/runtime/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace pelorine::player {

console::console(int out) : out_(out) {}

void console::print(std::string_view text) { add(text, false); }
void console::error(std::string_view text) { add(text, true); }

std::string console::time_stamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto since_epoch = t.time_since_epoch();
    // Rounds down, not towards zero, so the milliseconds stay within 0 to 999 even before the
    // epoch: -0.25 s gives second -1 and 750 ms.
    auto secs = floor<seconds>(since_epoch);
    auto ms = duration_cast<milliseconds>(since_epoch - secs).count();
    std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm local{};
    localtime_r(&tt, &local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return buf;
}

void console::add(std::string_view text, bool error) {
    auto now = std::chrono::system_clock::now();
    std::string shown = time_stamp(now);
    if (error) shown += "ERROR : ";
    shown += text;
    shown += '\n';

    // One lock spans the write, the numbering and the listener, so all three see lines in the same
    // order.
    std::lock_guard lock(mutex_);
    if (out_ >= 0) {
        // Unbuffered: the line is out before print() returns, even if the process dies next.
        const char* p = shown.data();
        std::size_t left = shown.size();
        while (left > 0) {
            ssize_t n = ::write(out_, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                // An output that someone made non-blocking: wait for room rather than drop the line.
                pollfd room{out_, POLLOUT, 0};
                // Each wait lasts at most 1000 ms; after that the rest of the line is dropped.
                if (errno == EAGAIN && ::poll(&room, 1, 1000) > 0) continue;
                break;  // a closed or broken output loses the line there; the ring still has it
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    if (ring_.size() == capacity) ring_.pop_front();
    ring_.push_back(line{++last_, now, error, std::string(text)});
    if (listener_) listener_(ring_.back());
}

void console::set_listener(std::function<void(const line&)> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

std::vector<console::line> console::lines_after(std::uint64_t after) const {
    std::lock_guard lock(mutex_);
    std::vector<line> out;
    for (const auto& l : ring_)
        if (l.sequence > after) out.push_back(l);
    return out;
}

std::uint64_t console::last_sequence() const {
    std::lock_guard lock(mutex_);
    return last_;
}

}  // namespace pelorine::player
