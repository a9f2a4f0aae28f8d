#pragma once

// A real child process for program tests: started with posix_spawn, its standard output and error
// read through pipes as lines, signalled and waited for with generous time limits.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace runtime_tests {

class child_process {
public:
    /// Starts program with args (argv[0] is the program). env entries "NAME=VALUE" are added to
    /// (or replace in) this process's environment.
    child_process(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {});
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    /// Waits until a line of standard output contains text; returns that line, or nothing when the
    /// time runs out or the output ends first.
    std::optional<std::string> wait_for_line(const std::string& text,
                                             std::chrono::milliseconds limit = std::chrono::seconds(20));
    /// Sends a signal.
    void signal(int sig);
    /// Waits for the exit, reading all output meanwhile. The exit status (WIFEXITED form decoded:
    /// the exit code, or 128 + signal), or nothing when the time runs out.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30));

    /// Every complete line read so far.
    const std::vector<std::string>& out_lines() const { return out_lines_; }
    const std::string& err_text() const { return err_; }
    pid_t pid() const { return pid_; }

private:
    /// Reads what is available within `limit`; false when both pipes are closed.
    bool pump(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_partial_;
    std::vector<std::string> out_lines_;
    std::string err_;
    std::optional<int> status_;
};

/// Runs a program to its end and gives its exit status with all of its output.
struct run_result {
    int status;
    std::vector<std::string> out;
    std::string err;
};
run_result run_to_end(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {});

/// A fresh folder under the temporary folder, removed with everything in it on destruction.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/// The index of the first line containing text, at or after `from`; -1 when none does.
int find_line(const std::vector<std::string>& lines, const std::string& text, int from = 0);

}  // namespace runtime_tests
