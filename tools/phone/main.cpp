// pelorine-phone: the phone's side of the remote control, for trying a setup without a phone.

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/phone/phone_commands.h"
#include "tools/phone/phone_link.h"
#include "tools/phone/phone_options.h"
#include "tools/phone/phone_replies.h"

namespace {

using std::chrono::milliseconds;

// Set by the signal handler and polled by the loops of watch and run_script; volatile sig_atomic_t
// is a type that a handler may write.
volatile sig_atomic_t g_interrupted = 0;
void on_interrupt(int) { g_interrupted = 1; }

void fail(const std::string& message) { std::cerr << "pelorine-phone: " << message << "\n"; }

// Accepts text only if it is a number from end to end: "12" gives 12, while "12x", " 12", "+12",
// an empty string and a value too large for long give nothing. Callers are left with the range to
// check.
std::optional<long> parse_number(std::string_view text) {
    long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// Flushes each time because stdout into a pipe is block-buffered, and a reader there would
// otherwise wait for output such as the pty path.
void print_to(std::FILE* to, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

void print_out(const std::string& text) { print_to(stdout, text); }

/// Why a command line cannot be sent (unknown, or an argument that does not fit), or nothing.
/// Asked before the device opens, so that a mistake costs no wait for the PC.
std::optional<std::string> command_problem(const std::string& word, const std::string& argument) {
    if (word == "script") return std::nullopt;
    if (word == "watch") {
        if (argument.empty()) return std::nullopt;
        auto n = parse_number(argument);
        if (n && *n >= 1) return std::nullopt;
        return "watch takes a positive count of polls, not \"" + argument + "\"";
    }
    if (word == "raw") {
        auto bytes = phone::parse_hex(argument);
        if (bytes && !bytes->empty()) return std::nullopt;
        return "raw needs bytes in hex, for example: raw 43 48 43 4B";
    }
    const phone::command_spec* spec = phone::find_command(word);
    if (!spec) return "unknown command \"" + word + "\" (see --help)";
    std::string error;
    // A trial run of the encoding: the bytes are dropped and only the error text is kept.
    // session::run encodes again when it sends.
    if (!phone::encode_command(*spec, argument, error)) return error;
    return std::nullopt;
}

// Sends commands over an open link and turns each outcome into an exit status: 0 for success, 1
// for trouble on the link or with a reply, 2 for a bad command line. It keeps only references, so
// the link and the options must outlive it, as main's locals do.
class session {
public:
    session(phone::phone_link& link, const phone::program_options& opts) : link_(link), opts_(opts) {}

    /// One command line (a word and its argument text). 0, 1 or 2 as the exit status says.
    int run(const std::string& word, const std::string& argument) {
        // Checked here although main has checked a single command already, because the lines of a
        // script reach run without passing main's check.
        if (auto problem = command_problem(word, argument)) {
            fail(*problem);
            return 2;
        }
        if (word == "watch") return watch(argument);
        if (word == "raw") return raw(argument);
        const phone::command_spec* spec = phone::find_command(word);
        std::string error;
        auto bytes = phone::encode_command(*spec, argument, error);
        if (!link_.write_all(*bytes)) {
            fail("cannot write " + std::string(spec->code) + " to the link");
            return 1;
        }
        if (spec->reply == phone::reply_kind::none) return 0;
        auto reply = link_.read_reply(spec->reply, opts_.timeouts);
        return report(*spec, reply);
    }

private:
    int report(const phone::command_spec& spec, const phone::reply_result& reply) {
        const std::string code(spec.code);
        using o = phone::reply_result::outcome;
        switch (reply.result) {
            case o::no_reply:
                fail("no reply to " + code + " within " + std::to_string(opts_.timeouts.reply.count()) + " ms");
                return 1;
            case o::short_reply:
                fail("short reply to " + code + " (" + std::to_string(reply.bytes.size()) +
                     " bytes): " + phone::to_hex(reply.bytes));
                return 1;
            case o::wrong_reply:
                fail("unexpected reply to " + code + ": " + phone::to_hex(reply.bytes));
                return 1;
            case o::ok:
                break;
        }
        // Placed before decoding, so hex output also works for a reply that describe_reply cannot
        // handle.
        if (opts_.raw) {
            print_out(phone::to_hex(reply.bytes) + "\n");
            return 0;
        }
        auto text = phone::describe_reply(spec.reply, reply.bytes, opts_.listing);
        if (!text) {
            fail("reply to " + code + " cannot be decoded: " + phone::to_hex(reply.bytes));
            return 1;
        }
        print_out(*text);
        return 0;
    }

    int raw(const std::string& argument) {
        auto bytes = phone::parse_hex(argument);
        if (!link_.write_all(*bytes)) {
            fail("cannot write to the link");
            return 1;
        }
        // The shape of the answer is not known for raw bytes, so reading goes by silence on the
        // line rather than by a reply kind. No answer at all prints nothing and still counts as
        // success.
        auto got = link_.read_until_quiet(opts_.timeouts.quiet + milliseconds(600), opts_.timeouts.reply);
        if (!got.empty()) print_out(phone::to_hex(got) + "\n");
        return 0;
    }

    int watch(const std::string& argument) {
        // command_problem has checked the count.
        const long count = argument.empty() ? -1 : *parse_number(argument);
        const bool tty = isatty(STDOUT_FILENO);
        const auto* info = phone::find_command("INFO");
        std::string ignored;
        const auto request = *phone::encode_command(*info, "", ignored);
        int status = 0;
        int failed_in_a_row = 0;
        for (long i = 0; (count < 0 || i < count) && !g_interrupted; ++i) {
            auto started = std::chrono::steady_clock::now();
            std::optional<phone::info_reply> info_reply;
            if (link_.write_all(request)) {
                auto reply = link_.read_reply(phone::reply_kind::info, opts_.timeouts);
                if (reply) info_reply = phone::decode_info(reply.bytes, false);
            }
            if (info_reply) {
                failed_in_a_row = 0;
                std::string line = phone::now_playing_line(*info_reply);
                // On a terminal, \r goes back to column 0 and \033[K clears the line, so each poll
                // redraws in place and a shorter line leaves no tail of a longer one. Elsewhere
                // each poll gets a line of its own.
                print_out(tty ? "\r\033[K" + line : line + "\n");
            } else {
                if (tty) print_out("\n");
                fail("no now-playing reply");
                // A late reply would be taken for the next one.
                link_.discard_input();
                status = 1;
                // A good reply resets the count, so only an unbroken run of failures stops the
                // watch early; scattered ones just make the final status 1.
                if (++failed_in_a_row == phone::watch_failures_in_a_row) {
                    fail("no reply to " + std::to_string(failed_in_a_row) + " polls in a row; giving up");
                    return 1;
                }
            }
            // Pads each poll to one second from its start: a reply after 300 ms leaves about 700
            // ms to wait, in 20 ms steps so that an interrupt is noticed quickly. The last counted
            // poll has no wait after it; with a count of 3, only the first two do.
            while (!g_interrupted && (count < 0 || i + 1 < count) &&
                   std::chrono::steady_clock::now() - started < std::chrono::seconds(1))
                std::this_thread::sleep_for(milliseconds(20));
        }
        if (tty) print_out("\n");
        // A signal is the normal end of a watch without a count, so it gives 0 even after failed
        // polls.
        return g_interrupted ? 0 : status;
    }

    phone::phone_link& link_;
    const phone::program_options& opts_;
};

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

int run_script(session& s) {
    int status = 0;
    std::string line;
    while (!g_interrupted && std::getline(std::cin, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        // For "raw 43 48" the break is at index 3, which gives the word "raw" and the argument "43
        // 48". Without a blank, space is npos and substr takes the whole line as the word.
        auto space = line.find_first_of(" \t");
        std::string word = line.substr(0, space);
        std::string argument = space == std::string::npos ? "" : trim(line.substr(space));
        if (word == "echo") {
            print_out(argument + "\n");
            continue;
        }
        if (word == "sleep") {
            auto ms = parse_number(argument);
            if (!ms || *ms < 0) {
                fail("sleep needs milliseconds, not \"" + argument + "\"");
                status = 2;
                continue;
            }
            auto until = std::chrono::steady_clock::now() + milliseconds(*ms);
            while (!g_interrupted && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(milliseconds(20));
            continue;
        }
        print_out("> " + line + "\n");
        int r = s.run(word, argument);
        // The highest status wins and a failed command does not stop the script: results of 1, 0,
        // 2 and 0 end in 2.
        if (r > status) status = r;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = phone::parse_options(args);
    if (parsed.show_usage) {
        print_to(stderr, phone::usage_text());
        return 2;
    }
    if (!parsed.error.empty()) {
        fail(parsed.error);
        return 2;
    }
    const auto& opts = parsed.opts;
    if (opts.help) {
        print_to(stdout, phone::usage_text());
        return 0;
    }
    if (opts.version) {
        print_to(stdout, phone::version_text() + "\n");
        return 0;
    }

    if (opts.command != "script") {
        if (auto problem = command_problem(opts.command, opts.argument)) {
            fail(*problem);
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    auto link = opts.pty ? phone::phone_link::create_pty(error) : phone::phone_link::open_device(opts.device, error);
    if (!link) {
        fail(error);
        return 1;
    }
    if (opts.pty) {
        print_out(link->slave_path() + "\n");
        if (!opts.path_file.empty()) {
            // Written whole under a temporary name, so that a reader never sees half a path.
            std::string tmp = opts.path_file + ".tmp";
            // The unnamed stream closes at the end of this statement, so the data is written out
            // before the rename. The temporary name lies in the same folder as the target, which
            // lets rename replace it in one step.
            std::ofstream(tmp) << link->slave_path() << "\n";
            if (std::rename(tmp.c_str(), opts.path_file.c_str()) != 0) {
                fail("cannot write " + opts.path_file);
                return 1;
            }
        }
        if (!link->wait_for_peer(opts.wait)) {
            fail("the PC did not open " + link->slave_path() + " within " + std::to_string(opts.wait.count()) + " ms");
            return 1;
        }
    }
    // From here on Ctrl-C ends a watch or a script after the current command, and the link closes
    // in order.
    struct sigaction sa {};
    // sa is zero-initialised, so SA_RESTART is off and a read blocked on standard input returns
    // early on a signal, which lets run_script leave its getline. No handler is set before this
    // point, so Ctrl-C during the wait for the PC ends the process as usual.
    sa.sa_handler = on_interrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    session s(*link, opts);
    if (opts.command == "script") return run_script(s);
    return s.run(opts.command, opts.argument);
}
