#pragma once

// A scripted port on a virtual clock, for the link's time-out logic (timed_read, timed_write)
// without real time: the script says when bytes arrive, when the peer takes bytes, hangs up or
// fails, when the wake-up comes and when the device node goes. A wait that nothing ends moves the
// clock by its whole time-out. Owned by one thread.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/timed_io.h"

namespace fakes {

class virtual_port final : public pelorine::io_port {
public:
    using ms = std::chrono::milliseconds;

    /// Bytes that come from the peer at `at`.
    void arrive(ms at, std::vector<std::uint8_t> bytes) {
        for (auto b : bytes) input_.push_back({at, b});
    }
    /// The peer takes up to n more bytes from `at` on.
    void take(ms at, std::size_t n) { room_.push_back({at, n}); }
    void hang_up(ms at) { hang_up_ = at; }
    /// Transfers fail with this errno from `at` on.
    void fail(ms at, int error) { fail_ = {at, error}; }
    void wake(ms at) { wake_ = at; }
    void vanish(ms at) { vanish_ = at; }
    /// The reader is held off the processor for `duration` (a busy machine) right after its first
    /// read of bytes at or after `at` has noted the time: the clock jumps at its next look but one.
    void hold_reader_after_read(ms at, ms duration) { hold_ = {at, duration}; }

    /// Time since the start.
    ms elapsed() const { return now_; }
    /// Waits made so far: a bound on them shows that nothing spins.
    std::size_t waits() const { return waits_; }
    /// The time of the last byte moved either way.
    ms last_transfer() const { return last_transfer_; }

    clock::time_point now() override {
        if (looks_before_hold_ > 0 && --looks_before_hold_ == 0) now_ += hold_->second;
        return clock::time_point{} + std::chrono::hours(1) + now_;
    }

    unsigned wait(bool for_write, ms timeout) override {
        ++waits_;
        unsigned r = ready(for_write);
        if (r != ready_none) return r;
        // The next moment anything changes, if it comes within the time-out.
        std::optional<ms> next;
        auto consider = [&](std::optional<ms> t) {
            if (t && *t > now_ && (!next || *t < *next)) next = t;
        };
        if (for_write)
            for (auto& r2 : room_) consider(r2.at);
        else if (read_pos_ < input_.size())
            consider(input_[read_pos_].at);
        consider(hang_up_);
        consider(wake_);
        if (fail_) consider(fail_->first);
        if (next && *next <= now_ + timeout) {
            now_ = *next;
            return ready(for_write);
        }
        now_ += timeout;
        return ready_none;
    }

    long read_some(std::uint8_t* data, std::size_t length) override {
        if (failed()) return -fail_->second;
        std::size_t n = 0;
        while (n < length && read_pos_ < input_.size() && input_[read_pos_].at <= now_)
            data[n++] = input_[read_pos_++].byte;
        if (n > 0) {
            if (hold_ && !held_ && hold_->first <= now_) {
                held_ = true;
                looks_before_hold_ = 2;
            }
            last_transfer_ = now_;
            return static_cast<long>(n);
        }
        return hung() ? 0 : -EAGAIN;
    }

    long write_some(const std::uint8_t*, std::size_t length) override {
        if (failed()) return -fail_->second;
        if (hung()) return -EPIPE;
        std::size_t room = room_now();
        std::size_t n = std::min(room, length);
        if (n == 0) return -EAGAIN;
        written_ += n;
        last_transfer_ = now_;
        return static_cast<long>(n);
    }

    bool vanished() override { return vanish_ && *vanish_ <= now_; }

private:
    struct input_byte {
        ms at;
        std::uint8_t byte;
    };
    struct room {
        ms at;
        std::size_t n;
    };

    bool hung() const { return hang_up_ && *hang_up_ <= now_; }
    bool failed() const { return fail_ && fail_->first <= now_; }
    std::size_t room_now() const {
        std::size_t total = 0;
        for (auto& r : room_)
            if (r.at <= now_) total += r.n;
        return total > written_ ? total - written_ : 0;
    }
    unsigned ready(bool for_write) const {
        unsigned r = ready_none;
        if (wake_ && *wake_ <= now_) r |= ready_woken;
        if (hung()) r |= ready_hang_up;
        if (failed()) r |= ready_transfer;
        if (for_write ? room_now() > 0 : (read_pos_ < input_.size() && input_[read_pos_].at <= now_))
            r |= ready_transfer;
        return r;
    }

    ms now_{0};
    std::vector<input_byte> input_;
    std::size_t read_pos_ = 0;
    std::vector<room> room_;
    std::size_t written_ = 0;
    std::optional<ms> hang_up_, wake_, vanish_;
    std::optional<std::pair<ms, int>> fail_;
    std::size_t waits_ = 0;
    ms last_transfer_{0};
    std::optional<std::pair<ms, ms>> hold_;
    bool held_ = false;
    int looks_before_hold_ = 0;
};

}  // namespace fakes
