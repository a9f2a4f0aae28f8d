#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "player/runtime/loop_events.h"

namespace pelorine::player {

/// What a player back end says changed, as bits that add up over a loop turn.
namespace change {
constexpr unsigned state = 1u << 0;     // stopped, playing, paused; what can be done (seek, next)
constexpr unsigned position = 1u << 1;  // a jump of the position (a seek), not its steady run
constexpr unsigned volume = 1u << 2;
constexpr unsigned order = 1u << 3;      // the playback order
constexpr unsigned playlists = 1u << 4;  // playlists made, removed, renamed, the active one
constexpr unsigned items = 1u << 5;      // items of a playlist added, removed or moved
constexpr unsigned playing = 1u << 6;    // the playing item (another track, or the same one moved)
constexpr unsigned all = (1u << 7) - 1;
}  // namespace change

/// The change flags of the player, raised by its back end where a change happens (as MPD's idle
/// flags are) and told to every observer once per loop turn, with all that was raised in it. An
/// observer reads what it needs through the host's services when told; nobody polls or compares.
/// Main thread only.
class change_flags {
public:
    using observer = std::function<void(unsigned flags)>;

    /// An observer's place; leaving it (destroying it) ends the notifications. Must not outlive
    /// the flags it came from.
    class subscription {
    public:
        subscription() = default;
        subscription(subscription&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), id_(o.id_) {}
        subscription& operator=(subscription&& o) noexcept {
            if (this != &o) {
                reset();
                owner_ = std::exchange(o.owner_, nullptr);
                id_ = o.id_;
            }
            return *this;
        }
        ~subscription() { reset(); }
        void reset();

    private:
        friend class change_flags;
        subscription(change_flags* owner, std::uint64_t id) : owner_(owner), id_(id) {}
        change_flags* owner_ = nullptr;
        std::uint64_t id_ = 0;
    };

    explicit change_flags(event_loop& loop) : flush_(loop, [this] { flush(); }) {}
    change_flags(const change_flags&) = delete;
    change_flags& operator=(const change_flags&) = delete;

    /// Adds `flags` to what the observers are told at the end of this turn.
    void raise(unsigned flags);
    [[nodiscard]] subscription subscribe(observer o);

    /// Raised and not yet told.
    unsigned pending() const noexcept { return pending_; }

    /// While `busy` holds (the player's adds still on their way), observers are not told: what they
    /// would read would make the services wait for those adds inside the notification. Whoever
    /// sets it calls resume() once it no longer holds.
    void set_hold(std::function<bool()> busy) { hold_ = std::move(busy); }
    void resume() {
        if (pending_) flush_.schedule();
    }

private:
    void flush();

    defer_event flush_;
    unsigned pending_ = 0;
    std::function<bool()> hold_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, observer> observers_;
};

}  // namespace pelorine::player
