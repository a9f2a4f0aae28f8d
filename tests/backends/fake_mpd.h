#pragma once

// The misbehaving MPD of fake_mpd.py, run by the tests in one of its modes.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/child_process.h"

namespace backends {

/// The stand-in MPD of fake_mpd.py in one of its modes, on a unix socket of the test's own.
class fake_mpd {
public:
    static constexpr std::chrono::seconds limit{30};

    fake_mpd(const std::string& mode, const std::filesystem::path& dir, const std::filesystem::path& music)
        : socket_((dir / "fake-mpd.socket").string()),
          process_(SYSTEM_PYTHON, {FAKE_MPD, mode, socket_, music.string()}, {{}, true, {}}) {
        if (!process_.wait_for_line("ready", limit)) throw std::runtime_error("the fake MPD did not start");
    }
    ~fake_mpd() {
        process_.signal(SIGUSR1);  // a stalled answer ends
        process_.signal(SIGTERM);
        process_.wait_exit(limit);
    }
    const std::string& socket() const { return socket_; }
    bool said(const std::string& line) const { return process_.wait_for_line(line, limit).has_value(); }
    /// Whether the line is there already, without waiting.
    bool has_said(const std::string& line) const {
        for (const auto& l : process_.out_lines())
            if (l == line) return true;
        return false;
    }

private:
    std::string socket_;
    mutable test_support::child_process process_;
};

}  // namespace backends
