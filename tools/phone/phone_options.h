#pragma once

// pelorine-phone's command line: the options, the device, and the command with its argument text.

#include <chrono>
#include <span>
#include <string>

#include "tools/phone/phone_link.h"
#include "tools/phone/phone_replies.h"

namespace phone {

/// `watch` gives up (exit status 1) after this many polls in a row without a now-playing reply.
inline constexpr int watch_failures_in_a_row = 5;

/// What the command line asks of pelorine-phone.
struct program_options {
    bool help = false;
    bool version = false;
    bool pty = false;
    /// With --pty: a file that receives the slave path; empty for none.
    std::string path_file;
    /// With --pty: how long to wait for the PC to open the slave side.
    std::chrono::milliseconds wait{60000};
    bool raw = false;
    listing_style listing = listing_style::tree;
    reply_timeouts timeouts;
    /// The phone's end of the link; empty with --pty.
    std::string device;
    /// A command of the table (as typed), or "watch", "raw" or "script".
    std::string command;
    /// The words after the command, joined with single blanks.
    std::string argument;
};

/// Parsed options, or why they cannot be used (exit status 2).
struct options_result {
    program_options opts;
    std::string error;
    /// The error is a missing device: the whole usage text goes to standard error instead.
    bool show_usage = false;
};

/// Options go before the command; without --pty the device may stand among them. args excludes
/// the program name.
options_result parse_options(std::span<const std::string> args);

/// The --help text.
std::string usage_text();
/// The --version line, without newline.
std::string version_text();

}  // namespace phone
