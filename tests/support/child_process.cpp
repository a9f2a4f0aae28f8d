/*
 * Runs a child program and collects its output by line. The constructor opens the pipes, spawns
 * the child and starts a reader thread; that thread fills out_lines_ and err_ under mutex_ and
 * signals changed_, on which wait_for and wait_exit wait. The reader does not touch status_, which
 * is set once the child has been reaped; from then on its pid may belong to another process and
 * must not be signalled.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace test_support {
namespace {

using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

/// How long the output may go on after the exit: as long as something else holds the pipes.
constexpr milliseconds output_end_limit{10000};

/// This process's environment with "NAME=VALUE" entries added or replaced.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    // Keyed by name, so that a change replaces the inherited entry instead of adding a second one.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& kv : changes) {
        auto eq = kv.find('=');
        // Splits at the first "=", so "A=b=c" sets A to "b=c". An entry without "=" sets an empty
        // value; it does not remove the variable.
        vars[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

// The pointers lead into the given strings, which must stay alive and unchanged while the array is
// used. The null at the end is what exec expects.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    // Marks the descriptor as closed, so that a second call does nothing.
    fd = -1;
}

}  // namespace

child_process::child_process(const std::string& program, const std::vector<std::string>& args, child_options options)
    : line_filter_(std::move(options.line_filter)) {
    // With merged output err stays at -1, and the reader's poll passes over it.
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec keeps other children of this process from inheriting the pipes; an inherited
    // write end would delay the end of output. The dup2 actions below give this child copies
    // without that flag.
    if (pipe2(out, O_CLOEXEC) != 0 || (!options.merge_stderr && pipe2(err, O_CLOEXEC) != 0) ||
        pipe2(wake_fds_, O_CLOEXEC) != 0) {
        for (int* fd : {&out[0], &out[1], &err[0], &err[1], &wake_fds_[0], &wake_fds_[1]}) close_fd(*fd);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child sees an end of file at once instead of waiting for input from the test's terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, options.merge_stderr ? out[1] : err[1], STDERR_FILENO);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals survive an exec, so both are reset; otherwise the child could,
    // for example, inherit an ignored SIGPIPE.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env_strings = environment_with(options.env);
    std::vector<std::string> argv_strings = args;
    argv_strings.insert(argv_strings.begin(), program);
    auto envp = pointers_to(env_strings);
    auto argv = pointers_to(argv_strings);

    const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // While this process held a write end, the reader would never see the end of the output.
    close_fd(out[1]);
    close_fd(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    // posix_spawn returns the error number itself. The destructor does not run when a constructor
    // throws, so the descriptors are closed here.
    if (rc != 0) {
        pid_ = -1;
        for (int* fd : {&out_fd_, &err_fd_, &wake_fds_[0], &wake_fds_[1]}) close_fd(*fd);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    // Started last, because the thread uses the descriptors set above.
    reader_ = std::thread([this] { read_output(); });
}

child_process::~child_process() {
    // A child not yet reaped is killed and waited for, so that it does not stay behind as a
    // zombie.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    if (reader_.joinable()) {
        const char stop = 0;
        // The wake byte is needed when a descendant of the child still holds the pipes open, as
        // the reader would then see no end of output.
        if (::write(wake_fds_[1], &stop, 1) < 0) {
            // The reader ends with the pipes anyway: the process is gone.
        }
        reader_.join();
    }
    // Closed only after the join, since the reader polls and reads these descriptors.
    for (int* fd : {&out_fd_, &err_fd_, &wake_fds_[0], &wake_fds_[1]}) close_fd(*fd);
}

void child_process::read_output() {
    pollfd fds[3] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    std::string partial;
    char buf[4096];
    // poll passes over the entries whose descriptor is negative: a stream that has ended.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The destructor wants the thread to end; output still in the pipes is dropped.
        if (fds[2].revents) break;
        for (int i = 0; i < 2; ++i) {
            // Takes any event, not just POLLIN: a hang-up is followed by a read that returns 0.
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard lock(mutex_);
            if (n <= 0) {
                fds[i].fd = -1;
                if (i == 0) {
                    // Keeps a last line that has no newline.
                    if (!partial.empty()) out_lines_.push_back(line_filter_ ? line_filter_(partial) : partial);
                    partial.clear();
                    out_ended_ = true;
                }
            } else if (i == 0) {
                partial.append(buf, static_cast<std::size_t>(n));
                // One read may hold several lines or part of one: "ab\ncd" adds "ab" and leaves
                // "cd" for the next read.
                for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
                    std::string line = partial.substr(0, nl);
                    partial.erase(0, nl + 1);
                    // The filter runs with mutex_ held, so it must not call methods of this object
                    // that lock it.
                    out_lines_.push_back(line_filter_ ? line_filter_(std::move(line)) : std::move(line));
                }
            } else {
                err_.append(buf, static_cast<std::size_t>(n));
            }
        }
        changed_.notify_all();
    }
    {
        std::lock_guard lock(mutex_);
        // Also reached after a break, so that nobody goes on waiting for a reader that has gone.
        out_ended_ = all_ended_ = true;
    }
    changed_.notify_all();
}

std::vector<std::string> child_process::out_lines() const {
    std::lock_guard lock(mutex_);
    return out_lines_;
}

std::string child_process::err_text() const {
    std::lock_guard lock(mutex_);
    return err_;
}

bool child_process::wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                             milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Also wakes when stdout has ended, since no further line can make done true. done is called
    // with mutex_ held.
    changed_.wait_for(lock, limit, [&] { return out_ended_ || done(out_lines_); });
    // Asked again because the wait may have ended by timeout or end of output.
    return done(out_lines_);
}

std::optional<std::string> child_process::wait_for_line(const std::string& text, milliseconds limit) const {
    std::optional<std::string> found;
    wait_for(
        [&](const std::vector<std::string>& lines) {
            for (const auto& l : lines)
                if (l.find(text) != std::string::npos) {
                    // Copied while the lock is held, as the reader may move the lines later.
                    found = l;
                    return true;
                }
            return false;
        },
        limit);
    return found;
}

void child_process::signal(int sig) const {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

pid_t child_process::reap(int flags) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, flags);
    // A signal is reported as a shell does: SIGKILL, number 9, gives 137. With WNOHANG, r is 0
    // while the child runs and status_ stays empty.
    if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::optional<int> child_process::wait_exit(milliseconds limit) {
    const auto deadline = steady::now() + limit;
    while (!status_) {
        const pid_t r = reap(WNOHANG);
        if (status_) break;
        // Checked after reap(), so a child that has already exited is noticed even with a limit of
        // 0.
        if (r < 0 || steady::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(5));
    }
    // The last of its output may still be on its way through the pipes.
    std::unique_lock lock(mutex_);
    // Bounded, because a descendant may keep the pipes open long after the exit; the status is
    // returned either way.
    changed_.wait_for(lock, output_end_limit, [&] { return all_ended_; });
    return status_;
}

bool child_process::running() {
    if (status_) return false;
    // Reaps the child if it has just ended, so status_ may be set by this call.
    return reap(WNOHANG) == 0;
}

milliseconds child_process::cpu_time() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name (field 2) may hold spaces; the fields after it start behind its ")".
    auto close = text.rfind(')');
    // The file cannot be read once the process has been reaped, and the time is then 0.
    if (close == std::string::npos) return milliseconds(0);
    // Skips the ")" and the space, so the first field read is number 3, where the loop's count
    // starts.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    // Multiplies before dividing to keep fractions of a second: 250 ticks at 100 per second give
    // 2500 ms.
    return milliseconds((utime + stime) * 1000 / static_cast<unsigned long long>(ticks));
}

run_result run_to_end(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env) {
    child_options options;
    options.env = env;
    child_process p(program, args, std::move(options));
    auto status = p.wait_exit();
    if (!status) throw std::runtime_error(program + " did not exit in time");
    // Read after wait_exit, which has also waited for the output to end.
    return {*status, p.out_lines(), p.err_text()};
}

// Returns the index of the first match at or after from, or -1. A negative from counts as 0, and
// the result plus one continues the search.
int find_line(const std::vector<std::string>& lines, const std::string& text, int from) {
    for (int i = from < 0 ? 0 : from; i < static_cast<int>(lines.size()); ++i)
        if (lines[static_cast<std::size_t>(i)].find(text) != std::string::npos) return i;
    return -1;
}

}  // namespace test_support
