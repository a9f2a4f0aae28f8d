/*
 * Reads the command line into program_options and builds the help text. parse_options() goes
 * through the words from left to right, taking options and the device until it meets the command,
 * and joins what follows into one argument string. It stops at the first problem and opens or
 * sends nothing itself. The command table serves both halves: it decides which words are known
 * commands, and it supplies their rows in the help.
 */
#include "tools/phone/phone_options.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "tools/phone/phone_commands.h"

namespace phone {
namespace {

using std::chrono::milliseconds;

// The whole text must be a number of at least 1, so "0", "-5", "250ms" and values too large for
// long all give nothing.
std::optional<long> parse_positive(std::string_view text) {
    long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 1) return std::nullopt;
    return v;
}

// These three words must be typed in lower case, while find_command() ignores case: "INFO" is
// accepted and "Watch" is not.
bool is_program_command(std::string_view word) {
    return word == "watch" || word == "raw" || word == "script" || find_command(word) != nullptr;
}

}  // namespace

options_result parse_options(std::span<const std::string> args) {
    options_result r;
    auto& o = r.opts;
    std::size_t i = 0;
    bool have_device = false;
    std::size_t device_index = 0;
    // Returns a copy of r with the options read so far, so other fields such as show_usage must be
    // set before the call.
    auto fail = [&r](std::string message) {
        r.error = std::move(message);
        return r;
    };
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" or an empty word counts as a plain word, not as an option.
        if (a.size() < 2 || a[0] != '-') {
            // With the device known, or with --pty already given, the next plain word is the
            // command. The loop stops there with i on it, so words after the command are never
            // taken for options, even when they start with a dash.
            if (have_device || o.pty) break;
            o.device = a;
            have_device = true;
            device_index = i;
            continue;
        }
        // The word after an option is taken as its value whatever it looks like, even another
        // option.
        const bool has_value = i + 1 < args.size();
        // Returns at once, so a missing device or command is no error here, and the words after it
        // are not looked at. A mistake in an earlier word is still reported first.
        if (a == "-h" || a == "--help") {
            o.help = true;
            return r;
        } else if (a == "--version") {
            o.version = true;
            return r;
        } else if (a == "--pty") {
            o.pty = true;
        } else if (a == "--raw") {
            o.raw = true;
        } else if (a == "--paths") {
            o.listing = listing_style::paths;
        } else if (a == "--path-file") {
            if (!has_value) return fail(a + " needs a file name");
            // Moves i onto the value, and the loop's own step then goes past it.
            o.path_file = args[++i];
        } else if (a == "--wait" || a == "--timeout" || a == "--quiet") {
            // The three options share one check. The conditional expression below yields a
            // reference to the chosen field, so the assignment goes straight into o.
            if (!has_value) return fail(a + " needs milliseconds");
            const std::string& v = args[++i];
            auto n = parse_positive(v);
            if (!n) return fail(a + " needs a positive number of milliseconds, not \"" + v + "\"");
            (a == "--wait" ? o.wait : a == "--timeout" ? o.timeouts.reply : o.timeouts.quiet) = milliseconds(*n);
        } else {
            return fail("unknown option " + a + " (see --help)");
        }
    }
    if (o.pty && have_device) {
        // With --pty the first word is the command.
        i = device_index;
        o.device.clear();
        have_device = false;
    }
    if (!o.pty && !have_device) {
        r.show_usage = true;
        return fail("no device given");
    }
    if (i >= args.size()) return fail("no command given (see --help)");
    o.command = args[i];
    // Puts a blank before each word but the first: the words "/m/My" and "Song.mp3" become "/m/My
    // Song.mp3".
    for (std::size_t j = i + 1; j < args.size(); ++j) o.argument.append(j > i + 1 ? " " : "").append(args[j]);
    // Only the word is checked here. Whether the argument suits the command is found out when
    // encode_command() gets it.
    if (!is_program_command(o.command)) return fail("unknown command \"" + o.command + "\" (see --help)");
    return r;
}

std::string version_text() { return std::string("pelorine-phone ") + PELORINE_VERSION; }

// The default times in this text are typed in by hand, so a change of the defaults in
// program_options or reply_timeouts must be repeated here.
std::string usage_text() {
    std::string out =
        "usage: pelorine-phone [OPTIONS] DEVICE COMMAND [ARGS]\n"
        "       pelorine-phone [OPTIONS] --pty COMMAND [ARGS]\n"
        "\n"
        "Plays the phone of the Pelorine remote control: sends one command over the serial\n"
        "link and prints the decoded reply.\n"
        "\n"
        "DEVICE is the phone's end of the link, for example /dev/rfcomm0 (opened in raw mode).\n"
        "\n"
        "Options (before DEVICE or COMMAND):\n"
        "  --pty             create a pseudo-terminal instead of opening a device; its slave\n"
        "                    path is printed as the first line, for the PC to use as its port\n"
        "                    (pelorine --set com_port=PATH); waits until the PC opens it\n"
        "  --path-file FILE  with --pty: also write the slave path to FILE\n"
        "  --wait MS         with --pty: how long to wait for the PC (default 60000)\n"
        "  --raw             print the reply bytes in hex instead of decoding them\n"
        "  --paths           listings: one full path a line instead of an indented tree\n"
        "  --timeout MS      time allowed for a reply to start, and between its bytes (default 5000)\n"
        "  --quiet MS        quiet time that ends a now-playing reply (default 250)\n"
        "  -h, --help        this text\n"
        "  --version         the program's version\n"
        "\n"
        "Commands (the four-letter codes are accepted as well, in any letter case):\n";
    // Pads the left column to 18 characters: "volume LEVEL" has 12 and gets 6 blanks. A longer
    // text is kept whole, since resize() never gets less than its own size. An empty code becomes
    // four blanks, so the help column stays in line.
    auto row = [&out](std::string left, std::string_view code, std::string_view help) {
        left.resize(std::max<std::size_t>(left.size(), 18), ' ');
        out.append("  ")
            .append(left)
            .append(" ")
            .append(code.empty() ? std::string_view("    ") : code)
            .append("  ")
            .append(help);
        out += '\n';
    };
    // A row added to the command table shows up here by itself, in table order.
    for (const auto& c : commands()) {
        std::string left(c.name);
        if (!c.usage.empty()) left.append(" ").append(c.usage);
        row(left, c.code, c.help);
    }
    row("watch [COUNT]", "", "now-playing screen: info once a second until Ctrl-C (or COUNT times);");
    // Empty left and code columns make this a continuation of the row above. The number comes from
    // the constant, so the text follows when that changes.
    row("", "", "gives up after " + std::to_string(watch_failures_in_a_row) + " polls in a row without a reply");
    row("raw HEX", "", "send bytes as given; print what comes back until the link is quiet");
    row("script", "", "commands from standard input, one a line; also \"sleep MS\" and");
    row("", "", "\"echo TEXT\"; lines starting with # are skipped");
    out +=
        "\n"
        "Exit status: 0 when every reply arrived whole, 1 when a reply was missing, short or\n"
        "unexpected, or the link failed, 2 for bad arguments.\n";
    return out;
}

}  // namespace phone
