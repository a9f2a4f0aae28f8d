#pragma once

// A real child process for the tests that run programs: started with posix_spawn, its output read
// as lines by a thread of its own, signalled and waited for with generous time limits.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct child_options {
    /// "NAME=VALUE" entries added to (or replacing in) this process's environment.
    std::vector<std::string> env;
    /// Standard error goes into the same lines as standard output, in the order written.
    bool merge_stderr = false;
    /// Applied to each line of output as it is read.
    std::function<std::string(std::string)> line_filter;
};

/// One run of a program. Its standard input is /dev/null and it starts with default signal
/// handling and nothing blocked, whatever the test does. Construct, signal, wait and destroy on
/// one thread; the output may be read from any thread while the reader thread collects it.
class child_process {
public:
    /// Starts program with args (argv[0] is the program); throws when it cannot be started.
    child_process(const std::string& program, const std::vector<std::string>& args, child_options options = {});
    /// Kills the process if it was not waited for, and stops the reader.
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    pid_t pid() const { return pid_; }
    /// Every line of standard output so far; a last line without its newline once the output ended.
    std::vector<std::string> out_lines() const;
    /// Standard error so far (empty when merged).
    std::string err_text() const;

    /// Waits until done holds for the lines so far, or the time runs out, or the output ends. done
    /// runs under the lines' lock: it must not call back into this object.
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                  std::chrono::milliseconds limit) const;
    /// Waits until a line contains text; the first such line, or nothing when the time runs out or
    /// the output ends first.
    std::optional<std::string> wait_for_line(const std::string& text,
                                             std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    void signal(int sig) const;
    /// Waits for the exit and then for the end of its output. The exit status (the exit code, or
    /// 128 + signal), or nothing when the time runs out.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30));
    /// False once the process has ended.
    bool running();
    /// Processor time used so far (user + system), from /proc.
    std::chrono::milliseconds cpu_time() const;

private:
    void read_output();
    /// Records the exit status when the process has ended; waitpid's answer.
    pid_t reap(int flags);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::function<std::string(std::string)> line_filter_;
    int out_fd_ = -1;
    int err_fd_ = -1;
    /// Written to stop the reader.
    int wake_fds_[2] = {-1, -1};
    std::thread reader_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> out_lines_;
    std::string err_;
    /// Standard output has ended; and all output has.
    bool out_ended_ = false;
    bool all_ended_ = false;
};

/// A program run to its end: its exit status and all of its output.
struct run_result {
    int status;
    std::vector<std::string> out;
    std::string err;
};
/// Throws when the program does not exit in time.
run_result run_to_end(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {});

/// The index of the first line containing text, at or after `from`; -1 when none does.
int find_line(const std::vector<std::string>& lines, const std::string& text, int from = 0);

}  // namespace test_support
