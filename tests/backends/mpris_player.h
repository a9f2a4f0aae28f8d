#pragma once

// A real MPRIS player for the tests: mpv with Debian's mpv-mpris plug-in and the null audio
// output, on a private session bus; playerctl to look at it and drive it from the desktop's side.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace backends {

/// Runs playerctl on the bus at `bus_address` for the player `player` (mpv unless said, none for
/// empty); its
/// standard output without the last newline.
std::string playerctl(const std::string& bus_address, const std::vector<std::string>& args,
                      const std::string& player = "mpv");

/// `playerctl --follow ARGS` until a line for which done holds (each change is a line); that line,
/// or the last one when the time ran out.
std::string playerctl_until(const std::string& bus_address, const std::vector<std::string>& args,
                            const std::function<bool(const std::string&)>& done,
                            std::chrono::milliseconds limit = std::chrono::milliseconds(10000),
                            const std::string& player = "mpv");

/// The Identity (the root interface's name for people) of the player with bus name `bus_name`, read
/// with dbus-send; empty when it does not answer.
std::string mpris_identity(const std::string& bus_address, const std::string& bus_name);

class mpv_player {
public:
    /// mpv playing `files` in order, paused at the start when `paused`.
    mpv_player(std::string bus_address, std::vector<std::string> files, bool paused = false);
    ~mpv_player();

    /// Waits until the player is on the bus and playing (paused, for a paused start), as playerctl
    /// sees the player of that name (`mpv`, or `mpv.instancePID` when another mpv was first).
    bool wait_ready(const std::string& player = "mpv") const;
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    void stop();

private:
    std::string bus_address_;
    bool paused_ = false;
    std::unique_ptr<test_support::child_process> process_;
};

}  // namespace backends
