/*
 * Starts a program with its output and error on pipes and gathers both while waiting for a line or
 * for the exit. Reading goes through pump, which wait_for_line and wait_exit call in short slices
 * so that they can keep checking their own condition and deadline. The exit status is set once, in
 * wait_exit, and from then on neither signal nor the destructor uses the pid. Helpers for whole
 * runs, temporary folders and searching lines follow.
 */
#include "tests/runtime/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace runtime_tests {

child_process::child_process(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env) {
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of other children; one that inherited a write end
    // would delay the end of output until it exited too. The dup2 copies at 1 and 2 do not carry
    // the flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    // The child starts with default signal handling and nothing blocked, whatever this test does.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Keyed by name so that an entry of env replaces the inherited one instead of standing beside
    // it. An entry without '=' becomes a variable with an empty value.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& kv : env) {
        auto eq = kv.find('=');
        vars[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
    // The pointers are taken only once env_strings is complete, since a later push_back could move
    // the strings.
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings = args;
    argv_strings.insert(argv_strings.begin(), program);
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int rc = posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
    // Done before rc is looked at, so both outcomes release everything. The parent must also give
    // up its write ends, or read would never report the end of output.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    // The destructor does not run when a constructor throws, so the read ends are closed here.
    // posix_spawn returns its error number, hence strerror(rc).
    if (rc != 0) {
        ::close(out_fd_);
        ::close(err_fd_);
        throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(rc));
    }
}

child_process::~child_process() {
    // A child not yet reaped is killed and waited for, so it leaves no zombie. Once status_ is set
    // the pid may belong to another process.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int st;
        ::waitpid(pid_, &st, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
}

bool child_process::pump(std::chrono::milliseconds limit) {
    // poll skips negative descriptors and gives them zero revents, so a pipe already closed can
    // stay in the array.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    int n = ::poll(fds, 2, static_cast<int>(limit.count()));
    // A timeout or an interrupted poll counts as still open; the caller decides whether to go on.
    if (n <= 0) return true;
    char buf[4096];
    if (fds[0].revents) {
        ssize_t got = ::read(out_fd_, buf, sizeof buf);
        if (got <= 0) {
            ::close(out_fd_);
            out_fd_ = -1;
        } else {
            out_partial_.append(buf, static_cast<std::size_t>(got));
            // Lines may be split across reads: "ab" followed by "c\nd" stores "abc" and keeps "d"
            // for later.
            for (std::size_t nl; (nl = out_partial_.find('\n')) != std::string::npos;) {
                out_lines_.push_back(out_partial_.substr(0, nl));
                out_partial_.erase(0, nl + 1);
            }
        }
    }
    if (fds[1].revents) {
        ssize_t got = ::read(err_fd_, buf, sizeof buf);
        if (got <= 0) {
            ::close(err_fd_);
            err_fd_ = -1;
        } else {
            err_.append(buf, static_cast<std::size_t>(got));
        }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

std::optional<std::string> child_process::wait_for_line(const std::string& text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Starts at the first line on every call, so a line read before the call is found too.
    std::size_t checked = 0;
    for (;;) {
        for (; checked < out_lines_.size(); ++checked)
            if (out_lines_[checked].find(text) != std::string::npos) return out_lines_[checked];
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_fd_ < 0) return std::nullopt;
        pump(std::min(left, std::chrono::milliseconds(100)));
    }
}

void child_process::signal(int sig) {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> child_process::wait_exit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int st;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // Death by signal follows the shell's convention: SIGKILL, 9, gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        // status_ stays empty here, so the caller may wait again or send a signal.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // With both pipes closed pump returns at once, and the sleep keeps this loop from
        // spinning.
        if (!pump(std::chrono::milliseconds(50))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Whatever is still in the pipes.
    while (pump(std::chrono::milliseconds(200))) {
    }
    // Output that ends without a newline still counts as a line; clearing it keeps a second call
    // from adding it again.
    if (!out_partial_.empty()) {
        out_lines_.push_back(out_partial_);
        out_partial_.clear();
    }
    return status_;
}

run_result run_to_end(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env) {
    child_process p(program, args, env);
    auto status = p.wait_exit();
    // Throwing destroys p, which kills the child.
    if (!status) throw std::runtime_error(program + " did not exit in time");
    return {*status, p.out_lines(), p.err_text()};
}

temp_dir::temp_dir() {
    // mkdtemp overwrites the X's in place, so pattern then holds the real name.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/pelorine-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

temp_dir::~temp_dir() {
    // The error_code overload reports failure without throwing, as a destructor needs.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

int find_line(const std::vector<std::string>& lines, const std::string& text, int from) {
    for (int i = from < 0 ? 0 : from; i < static_cast<int>(lines.size()); ++i)
        if (lines[static_cast<std::size_t>(i)].find(text) != std::string::npos) return i;
    return -1;
}

}  // namespace runtime_tests
