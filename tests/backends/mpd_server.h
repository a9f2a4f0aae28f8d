#pragma once

// A real MPD for the tests: its own config, database and unix socket in a temporary folder, the
// null output with the software mixer, and mpc to look at it from the player's side.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace backends {

using std::chrono::milliseconds;

/// The program's path found along PATH (posix_spawn takes paths); the name itself when absent.
std::string find_program(const std::string& name);

/// "playing", "paused" or "stopped" from plain `mpc status` output.
std::string state_of(const std::string& mpc_status);

class mpd_server {
public:
    /// MPD over `music`, keeping its files in `dir`, on a unix socket; with a port, on TCP at
    /// 127.0.0.1 as well. Not started yet.
    mpd_server(std::filesystem::path dir, std::filesystem::path music, unsigned tcp_port = 0,
               const std::string& extra_config = {});
    ~mpd_server();

    /// Starts MPD and waits until its socket answers and its database holds the music folder.
    /// False when it did not come up in time.
    bool start();
    /// SIGTERM, and waits for the exit.
    void stop();

    /// Sends a signal to MPD (SIGSTOP and SIGCONT to make it stall); nothing when it is not running.
    void signal(int sig) const;

    /// What MPD wrote so far.
    std::string log() const;
    std::string socket() const { return (dir_ / "socket").string(); }

    /// Runs mpc against this MPD; its standard output (error merged), without the last newline.
    /// With a password set, mpc gives it (MPD_HOST is then PASSWORD@SOCKET).
    std::string mpc(const std::vector<std::string>& args) const;
    void set_mpc_password(std::string p) { password_ = std::move(p); }
    /// `mpc status FORMAT` (plain `mpc status` for an empty format) until `done` holds for its output, waiting in `mpc
    /// idle` between looks (each wait bounded); the last output either way.
    std::string status_until(const std::string& format, const std::function<bool(const std::string&)>& done,
                             milliseconds limit = milliseconds(10000)) const;

private:
    std::filesystem::path dir_;
    std::filesystem::path music_;
    std::unique_ptr<test_support::child_process> process_;
    std::string password_;
};

/// A TCP port on 127.0.0.1 that nothing listens on now (the system's choice for port 0).
unsigned free_port();

}  // namespace backends
