#pragma once

#include "player/runtime/command_line.h"

namespace pelorine::player {

/// The program: parses the command line, then runs the host until SIGINT or SIGTERM. Returns the
/// exit status (0 after a normal shut-down, 1 when the profile cannot be used, 2 for a bad command
/// line). Call from main() on the main thread, before any other thread exists.
int run_program(int argc, const char* const* argv);

/// Runs the host with parsed options (help and version already handled).
int run_host(const options& opts);

}  // namespace pelorine::player
