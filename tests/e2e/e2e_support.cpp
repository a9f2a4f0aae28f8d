#include "tests/e2e/e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {
namespace {

using steady = std::chrono::steady_clock;

void put_le(std::string& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

/// A RIFF chunk: id, size, data, and a pad byte when the size is odd.
std::string chunk(const char* id, const std::string& data) {
    std::string out(id, 4);
    put_le(out, static_cast<std::uint32_t>(data.size()), 4);
    out += data;
    if (data.size() % 2) out.push_back('\0');
    return out;
}

/// "HH:MM:SS.mmm " in front of every console line.
std::string without_time_stamp(const std::string& line) {
    if (line.size() >= 13 && line[2] == ':' && line[5] == ':' && line[8] == '.' && line[12] == ' ')
        return line.substr(13);
    return line;
}

bool is_component_line(const std::string& l) {
    static const std::set<std::string> exact{
        "Initializing",
        "Connected.",
        "Activated",
        "Deactivated",
        "Terminating",
        "ERROR : Couldn't set timeouts on port, check your settings",
        "ERROR : couldn't create window",
        "ERROR : Could not connect!",
        "ERROR : process_command() called from outside of main thread.",
        "ERROR : Read error!",
        "ERROR : The playlist exceeds 65535 songs, it cannot be uploaded to the phone!",
    };
    return exact.count(l) || l.rfind("Connecting to serial port ", 0) == 0;
}

}  // namespace

bytes bytes_of(std::string_view text) { return bytes(text.begin(), text.end()); }

temp_dir::temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelorine-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_wav(const std::filesystem::path& file, double seconds, const std::string& artist, const std::string& title) {
    constexpr std::uint32_t rate = 8000;
    std::string fmt;
    put_le(fmt, 1, 2);         // PCM
    put_le(fmt, 1, 2);         // mono
    put_le(fmt, rate, 4);      // samples a second
    put_le(fmt, rate * 2, 4);  // bytes a second
    put_le(fmt, 2, 2);         // block align
    put_le(fmt, 16, 2);        // bits a sample
    std::string pcm;
    const auto samples = static_cast<std::uint32_t>(seconds * rate);
    pcm.reserve(samples * 2);
    for (std::uint32_t i = 0; i < samples; ++i) {
        double v = 0.2 * std::sin(2 * M_PI * 440.0 * i / rate);
        put_le(pcm, static_cast<std::uint32_t>(static_cast<std::int16_t>(v * 32767)), 2);
    }
    std::string body = "WAVE" + chunk("fmt ", fmt) + chunk("data", pcm);
    if (!artist.empty() || !title.empty()) {
        std::string info = "INFO";
        if (!title.empty()) info += chunk("INAM", title + std::string(1, '\0'));
        if (!artist.empty()) info += chunk("IART", artist + std::string(1, '\0'));
        body += chunk("LIST", info);
    }
    std::ofstream out(file, std::ios::binary);
    out << chunk("RIFF", body);
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

host_process::host_process(const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv_text{PELORINE_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error(std::string("cannot start ") + PELORINE_BINARY + ": " + std::strerror(rc));
    }
    reader_ = std::thread([this, fd = pipe_fds[0]] { collect(fd); });
}

host_process::~host_process() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait_exit(std::chrono::seconds(10));
    }
    if (reader_.joinable()) reader_.join();
}

void host_process::collect(int fd) {
    std::string partial;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        partial.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
            std::string line = without_time_stamp(partial.substr(0, nl));
            partial.erase(0, nl + 1);
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(std::move(line));
            }
            changed_.notify_all();
        }
    }
    ::close(fd);
}

std::vector<std::string> host_process::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> host_process::component_lines() const {
    std::vector<std::string> out;
    for (auto& l : lines())
        if (is_component_line(l)) out.push_back(l);
    return out;
}

bool host_process::wait_for_component_lines(std::size_t count, milliseconds limit) const {
    return wait_for(
        [&](const std::vector<std::string>& lines) {
            return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), is_component_line)) >= count;
        },
        limit);
}

bool host_process::wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                            milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(lines_); });
}

bool host_process::wait_for_line(const std::string& line, milliseconds limit, std::size_t count) const {
    return wait_for(
        [&](const std::vector<std::string>& lines) {
            std::size_t seen = 0;
            for (auto& l : lines)
                if (l == line) ++seen;
            return seen >= count;
        },
        limit);
}

void host_process::signal(int sig) const { ::kill(pid_, sig); }

std::optional<int> host_process::wait_exit(milliseconds limit) {
    if (status_) return status_;
    auto deadline = steady::now() + limit;
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        if (r < 0 || steady::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

bool host_process::running() {
    if (status_) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return r == 0;
}

std::chrono::milliseconds host_process::cpu_time() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name (field 2) may hold spaces; the fields after it start behind its ")".
    auto close = text.rfind(')');
    if (close == std::string::npos) return milliseconds(0);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    return milliseconds((utime + stime) * 1000 / static_cast<unsigned long long>(ticks));
}

phone::phone_link rig::make_pty() {
    std::string error;
    auto link = phone::phone_link::create_pty(error);
    if (!link) throw std::runtime_error(error);
    return std::move(*link);
}

std::vector<std::string> rig::host_args(bool auto_connect, const std::string& port) const {
    return {"--profile", profile.string(),
            "--audio",   "null",
            "--http",    "off",
            "--set",     "auto_connect=" + std::string(auto_connect ? "1" : "0"),
            "--set",     "com_port=" + (port.empty() ? phone.slave_path() : port),
            "--set",     "music_directory=" + music.string()};
}

std::optional<bytes> round_trip(phone::phone_link& phone, const bytes& command, phone::reply_kind kind,
                                std::string& error, milliseconds limit) {
    if (!phone.write_all(command)) {
        error = "cannot write the command";
        return std::nullopt;
    }
    phone::reply_timeouts t;
    t.reply = limit;
    t.quiet = milliseconds(250);
    auto r = phone.read_reply(kind, t);
    if (!r) {
        using o = phone::reply_result::outcome;
        error = r.result == o::no_reply      ? "no reply"
                : r.result == o::short_reply ? "short reply: " + phone::to_hex(r.bytes)
                                             : "unexpected reply: " + phone::to_hex(r.bytes);
        return std::nullopt;
    }
    return r.bytes;
}

std::string phone_path(const std::filesystem::path& folder, std::initializer_list<std::string> names) {
    std::string out = folder.string();
    for (auto& n : names) out += "\\" + n;
    return out;
}

bytes with_string(std::string_view code, std::string_view text) {
    bytes out = bytes_of(code);
    out.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

}  // namespace e2e
