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
#include "tools/phone/phone_replies.h"

namespace {

using std::chrono::milliseconds;

volatile sig_atomic_t g_interrupted = 0;
void on_interrupt(int) { g_interrupted = 1; }

struct options {
    bool pty = false;
    std::string path_file;
    milliseconds wait{60000};
    bool raw = false;
    phone::listing_style listing = phone::listing_style::tree;
    phone::reply_timeouts timeouts;
    std::string device;
};

void usage(std::FILE* to) {
    std::fprintf(to,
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
                 "\n"
                 "Commands (the four-letter codes are accepted as well, in any letter case):\n");
    for (const auto& c : phone::commands()) {
        std::string left = std::string(c.name) + (c.usage.empty() ? "" : " " + std::string(c.usage));
        std::fprintf(to, "  %-18s %s  %.*s\n", left.c_str(), std::string(c.code).c_str(),
                     static_cast<int>(c.help.size()), c.help.data());
    }
    std::fprintf(to,
                 "  %-18s       now-playing screen: info once a second until Ctrl-C (or COUNT times)\n"
                 "  %-18s       send bytes as given; print what comes back until the link is quiet\n"
                 "  %-18s       commands from standard input, one a line; also \"sleep MS\" and\n"
                 "  %-18s       \"echo TEXT\"; lines starting with # are skipped\n"
                 "\n"
                 "Exit status: 0 when every reply arrived whole, 1 when a reply was missing, short or\n"
                 "unexpected, or the link failed, 2 for bad arguments.\n",
                 "watch [COUNT]", "raw HEX", "script", "");
}

void fail(const std::string& message) { std::cerr << "pelorine-phone: " << message << "\n"; }

std::optional<long> parse_number(std::string_view text) {
    long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

std::string join(const std::vector<std::string>& words, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < words.size(); ++i) out += (i > from ? " " : "") + words[i];
    return out;
}

void print_out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

class session {
public:
    session(phone::phone_link& link, const options& opts) : link_(link), opts_(opts) {}

    /// One command line (a word and its argument text). 0, 1 or 2 as the exit status says.
    int run(const std::string& word, const std::string& argument) {
        if (word == "watch") return watch(argument);
        if (word == "raw") return raw(argument);
        const phone::command_spec* spec = phone::find_command(word);
        if (!spec) {
            fail("unknown command \"" + word + "\" (see --help)");
            return 2;
        }
        std::string error;
        auto bytes = phone::encode_command(*spec, argument, error);
        if (!bytes) {
            fail(error);
            return 2;
        }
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
        if (!bytes || bytes->empty()) {
            fail("raw needs bytes in hex, for example: raw 43 48 43 4B");
            return 2;
        }
        if (!link_.write_all(*bytes)) {
            fail("cannot write to the link");
            return 1;
        }
        auto got = link_.read_until_quiet(opts_.timeouts.quiet + milliseconds(600), opts_.timeouts.reply);
        if (!got.empty()) print_out(phone::to_hex(got) + "\n");
        return 0;
    }

    int watch(const std::string& argument) {
        long count = -1;
        if (!argument.empty()) {
            auto n = parse_number(argument);
            if (!n || *n < 1) {
                fail("watch takes a positive count of polls, not \"" + argument + "\"");
                return 2;
            }
            count = *n;
        }
        const bool tty = isatty(STDOUT_FILENO);
        const auto* info = phone::find_command("INFO");
        std::string ignored;
        const auto request = *phone::encode_command(*info, "", ignored);
        int status = 0;
        for (long i = 0; (count < 0 || i < count) && !g_interrupted; ++i) {
            auto started = std::chrono::steady_clock::now();
            std::optional<phone::info_reply> info_reply;
            if (link_.write_all(request)) {
                auto reply = link_.read_reply(phone::reply_kind::info, opts_.timeouts);
                if (reply) info_reply = phone::decode_info(reply.bytes, false);
            }
            if (info_reply) {
                std::string line = phone::now_playing_line(*info_reply);
                print_out(tty ? "\r\033[K" + line : line + "\n");
            } else {
                if (tty) print_out("\n");
                fail("no now-playing reply");
                // A late reply would be taken for the next one.
                link_.discard_input();
                status = 1;
            }
            while (!g_interrupted && (count < 0 || i + 1 < count) &&
                   std::chrono::steady_clock::now() - started < std::chrono::seconds(1))
                std::this_thread::sleep_for(milliseconds(20));
        }
        if (tty) print_out("\n");
        return g_interrupted ? 0 : status;
    }

    phone::phone_link& link_;
    const options& opts_;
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
        if (r > status) status = r;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    options opts;
    std::size_t i = 0;
    bool have_device = false;
    std::size_t device_index = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Options go before the command; the device may stand among them.
        if (a.size() < 2 || a[0] != '-') {
            if (have_device || opts.pty) break;
            opts.device = a;
            have_device = true;
            device_index = i;
            continue;
        }
        auto value = [&](const char* what) -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                fail(a + " needs " + what);
                return std::nullopt;
            }
            return args[++i];
        };
        auto millis = [&]() -> std::optional<milliseconds> {
            auto v = value("milliseconds");
            if (!v) return std::nullopt;
            auto n = parse_number(*v);
            if (!n || *n < 1) {
                fail(a + " needs a positive number of milliseconds, not \"" + *v + "\"");
                return std::nullopt;
            }
            return milliseconds(*n);
        };
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--pty") {
            opts.pty = true;
        } else if (a == "--raw") {
            opts.raw = true;
        } else if (a == "--paths") {
            opts.listing = phone::listing_style::paths;
        } else if (a == "--path-file") {
            auto v = value("a file name");
            if (!v) return 2;
            opts.path_file = *v;
        } else if (a == "--wait" || a == "--timeout" || a == "--quiet") {
            auto ms = millis();
            if (!ms) return 2;
            if (a == "--wait") opts.wait = *ms;
            if (a == "--timeout") opts.timeouts.reply = *ms;
            if (a == "--quiet") opts.timeouts.quiet = *ms;
        } else {
            fail("unknown option " + a + " (see --help)");
            return 2;
        }
    }
    if (opts.pty && have_device) {
        // With --pty the first word is the command.
        i = device_index;
        have_device = false;
    }
    if (!opts.pty && !have_device) {
        usage(stderr);
        return 2;
    }
    if (i >= args.size()) {
        fail("no command given (see --help)");
        return 2;
    }
    const std::string word = args[i];
    const std::string argument = join(args, i + 1);
    if (word != "watch" && word != "raw" && word != "script" && !phone::find_command(word)) {
        fail("unknown command \"" + word + "\" (see --help)");
        return 2;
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
    sa.sa_handler = on_interrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    session s(*link, opts);
    if (word == "script") return run_script(s);
    return s.run(word, argument);
}
