/*
 * Runs a real MPD as a child process and looks at it through mpc, with its config, database and
 * socket in one folder. The constructor only writes mpd.conf; start() launches the process and
 * polls the unix socket before the first mpc call, which needs a listening server. mpc() launches
 * a fresh client per call and returns its text, and status_until() repeats that until a predicate
 * holds. process_ is null before start() and after stop(), and then there is nothing to signal,
 * log or stop.
 */
#include "tests/backends/mpd_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace backends {
namespace {

/// Whether something accepts connections on a unix socket.
bool answers(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    // Connecting succeeds once the server listens, even before it accepts, while a socket file
    // that nobody listens on refuses, so this tells more than the file's existence.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

}  // namespace

std::string state_of(const std::string& mpc_status) {
    // mpc prints the state at the start of the line after the song, so the newline in the search
    // keeps a first-line title containing [playing] from matching. Text with neither marker, even
    // empty, counts as stopped.
    if (mpc_status.find("\n[playing]") != std::string::npos) return "playing";
    if (mpc_status.find("\n[paused]") != std::string::npos) return "paused";
    return "stopped";
}

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        // On the last entry colon is npos, so substr takes the whole rest and the break below ends
        // the loop instead of moving on.
        auto colon = dirs.find(':');
        auto candidate = std::filesystem::path(std::string(dirs.substr(0, colon))) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return name;
}

unsigned free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(addr);
    unsigned port = 0;
    // Port 0 lets the kernel pick, and getsockname reads its choice back. If a step fails port
    // stays 0, which the mpd_server constructor takes as no TCP.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

mpd_server::mpd_server(std::filesystem::path dir, std::filesystem::path music, unsigned tcp_port,
                       const std::string& extra_config)
    : dir_(std::move(dir)), music_(std::move(music)) {
    std::filesystem::create_directories(dir_);
    test_support::write_file(
        dir_ / "mpd.conf",
        "music_directory \"" + music_.string() + "\"\n" + "db_file \"" + (dir_ / "db").string() + "\"\n" +
            "state_file \"" + (dir_ / "state").string() + "\"\n" + "bind_to_address \"" + socket() + "\"\n" +
            (tcp_port ? "bind_to_address \"127.0.0.1\"\nport \"" + std::to_string(tcp_port) + "\"\n" : std::string()) +
            "zeroconf_enabled \"no\"\n"
            "max_playlist_length \"100000\"\n"
            "max_command_list_size \"65536\"\n"
            "max_output_buffer_size \"65536\"\n"
            "audio_output {\n  type \"null\"\n  name \"null\"\n"
            "  mixer_type \"software\"\n}\n" +
            extra_config);
}

mpd_server::~mpd_server() { stop(); }

bool mpd_server::start() {
    test_support::child_options options;
    options.merge_stderr = true;
    process_ = std::make_unique<test_support::child_process>(
        find_program("mpd"), std::vector<std::string>{"--no-daemon", "--stderr", (dir_ / "mpd.conf").string()},
        options);
    // MPD binds its socket before it reads the database: look until it answers, then let mpc wait
    // for the update that a missing database starts.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!answers(socket())) {
        // A process that has ended will never answer, so its exit cuts the wait short. process_
        // stays set on failure, which keeps log() usable.
        if (std::chrono::steady_clock::now() > deadline || !process_->running()) return false;
        // Nothing to observe before the socket exists but the file system.
        process_->wait_for([](const auto&) { return false; }, milliseconds(20));
    }
    mpc({"--wait", "update"});
    return true;
}

void mpd_server::signal(int sig) const {
    if (process_) process_->signal(sig);
}

std::string mpd_server::log() const { return process_ ? join(process_->out_lines()) : std::string(); }

void mpd_server::stop() {
    if (!process_) return;
    process_->signal(SIGTERM);
    process_->wait_exit(std::chrono::seconds(20));
    // With process_ empty a later call returns at the top, so the destructor can follow an
    // explicit stop().
    process_.reset();
}

std::string mpd_server::mpc(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"--host", password_.empty() ? socket() : password_ + "@" + socket()};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::child_options options;
    options.merge_stderr = true;
    test_support::child_process p(find_program("mpc"), argv, options);
    p.wait_exit(std::chrono::seconds(20));
    return join(p.out_lines());
}

std::string mpd_server::status_until(const std::string& format, const std::function<bool(const std::string&)>& done,
                                     milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string last;
    for (;;) {
        last = format.empty() ? mpc({"status"}) : mpc({"status", format});
        // The predicate is asked before the clock, so even a limit of zero gets one look. Running
        // out of time returns too, so callers must check the text themselves.
        if (done(last) || std::chrono::steady_clock::now() > deadline) return last;
        // A change after the look above ends this wait; one before it is seen by the next look.
        std::vector<std::string> argv{"1", find_program("mpc"), "--host", socket(), "idle"};
        // timeout ends mpc after one second, so a quiet MPD cannot hold the loop, and a change
        // that falls between the look and the start of idle is still picked up.
        test_support::child_process idle(find_program("timeout"), argv);
        idle.wait_exit(std::chrono::seconds(5));
    }
}

}  // namespace backends
