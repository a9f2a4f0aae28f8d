#pragma once

// What the end-to-end tests and benchmarks run against: a real `pelorine` process with its own
// profile folder, real WAV files (from tests/support), and the test holding the master side of a
// pseudo-terminal as the phone. No test framework in here, so that the benchmarks can use it too.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"
#include "tools/phone/phone_link.h"

namespace e2e {

using std::chrono::milliseconds;
using test_support::bytes;
using test_support::bytes_of;

/// What the component says at a start-up that does not connect.
inline const std::string link_off =
    "The phone link is off: Connect on the Pelorine preferences page opens it, and \"Automatically connect on "
    "startup\" (the setting auto_connect=1) opens it at every start";

/// One run of the host program. Its standard output and error are collected line by line, in the
/// order written, with the console's time stamps taken off.
class host_process {
public:
    /// Starts `pelorine` with these arguments (the program path comes from the build), and with
    /// "NAME=VALUE" entries added to its environment.
    explicit host_process(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

    pid_t pid() const { return process_.pid(); }
    std::vector<std::string> lines() const { return process_.out_lines(); }
    /// The lines the component writes (its console and error lines), in order.
    std::vector<std::string> component_lines() const;
    /// Waits until the component has written at least `count` lines.
    bool wait_for_component_lines(std::size_t count, milliseconds limit) const;
    /// Waits until a line equal to `line` has been written `count` times in all.
    bool wait_for_line(const std::string& line, milliseconds limit, std::size_t count = 1) const;
    /// Waits until `done` holds for the lines so far (it runs under the lines' lock: it must not
    /// call back into this object).
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done, milliseconds limit) const {
        return process_.wait_for(done, limit);
    }

    /// Where the line "Web interface: http://ADDR:PORT/?token=TOKEN" says the web interface is.
    struct web_interface {
        int port = 0;
        std::string token;
    };
    /// Waits for that line; nothing when limit passes first.
    std::optional<web_interface> wait_for_web_interface(milliseconds limit) const;

    void signal(int sig) const { process_.signal(sig); }
    /// Waits for the process to end; its exit status (or 128 + signal), or nothing on time-out.
    std::optional<int> wait_exit(milliseconds limit) { return process_.wait_exit(limit); }
    bool running() { return process_.running(); }
    /// Processor time used so far (user + system), from /proc.
    std::chrono::milliseconds cpu_time() const { return process_.cpu_time(); }

private:
    /// Killed on destruction if it still runs.
    test_support::child_process process_;
};

/// A profile, a music folder and a phone ready for a host: what most tests start from.
struct rig {
    rig();

    test_support::temp_dir dir{"e2e"};
    std::filesystem::path profile = dir.path() / "profile";
    std::filesystem::path music = dir.path() / "music";
    phone::phone_link phone = make_pty();
    /// The host's port: a link of the rig's own to the phone's pty, never the bare /dev/pts/N,
    /// which another program's pty gets once this one is closed.
    std::filesystem::path port = dir.path() / "rig-port";

    /// The arguments that start a host on this rig's profile with the link on the phone's pty.
    std::vector<std::string> host_args(bool auto_connect = true, const std::string& port = "") const;
    /// The phone goes away: the port's link goes first (as udev removes a device's link), so that a
    /// host that tries the port again never opens a pty another test got since; then the pty closes.
    void phone_leaves();

    static phone::phone_link make_pty();
};

/// Sends a command and reads its reply; the reply's bytes, or nothing with `error` filled.
std::optional<bytes> round_trip(phone::phone_link& phone, const bytes& command, phone::reply_kind kind,
                                std::string& error, milliseconds limit = std::chrono::seconds(10));

/// A phone path: a native folder joined with names by backslashes, as the listing gives them.
std::string phone_path(const std::filesystem::path& folder, std::initializer_list<std::string> names);

/// The bytes of a command with a string argument.
bytes with_string(std::string_view code, std::string_view text);

}  // namespace e2e
