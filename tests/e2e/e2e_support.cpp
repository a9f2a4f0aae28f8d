/*
 * Starts the host as a child process, waits on the lines it prints, and plays the phone over a
 * pseudo-terminal. The child's two output streams become one list of lines without time stamps,
 * and the waits test predicates against that whole list. A rig opens a pty, links its port path to
 * it and builds the arguments that point a host at that link; round_trip then writes a command to
 * the pty and reads the reply.
 */
#include "tests/e2e/e2e_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <stdexcept>

namespace e2e {
namespace {

/// The ports other programs on the machine were told to open ("com_port=PATH" on their command
/// lines, and what PATH links to): a host left running elsewhere reopens its port whenever a new
/// pty gets that number, and then holds it.
std::set<std::string> ports_named_elsewhere() {
    std::set<std::string> named;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        // An entry that is no process, or a process that has ended meanwhile, cannot be read: the
        // text stays empty and the loop below does nothing.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t at = 0; at < all.size();) {
            // Arguments are separated by null bytes. A last one without its null byte makes find
            // return npos, which min turns into the size, so that at then passes the end and the
            // loop stops.
            const std::size_t end = std::min(all.find('\0', at), all.size());
            const std::string_view arg(all.data() + at, end - at);
            if (arg.starts_with("com_port=")) {
                // Through a link too: such a host reopens whatever the link points at.
                const std::filesystem::path port(arg.substr(arg.find('=') + 1));
                named.insert(port.string());
                // The link may point at a pty that is gone for now: read, not resolved.
                auto target = std::filesystem::read_symlink(port, ec);
                // A relative target counts from the link's folder: /dev/phone pointing at pts/7
                // gives /dev/pts/7. An absolute target replaces the folder altogether.
                if (!ec) named.insert((port.parent_path() / target).lexically_normal().string());
            }
            at = end + 1;
        }
    }
    return named;
}

/// "HH:MM:SS.mmm " in front of every console line.
std::string without_time_stamp(const std::string& line) {
    // Only the length and the separators are checked: "12:34:56.789 Activated" becomes
    // "Activated", and a line without a stamp passes unchanged.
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
        "Connection lost",
        "ERROR : Couldn't set timeouts on port, check your settings",
        "ERROR : couldn't create window",
        "ERROR : Could not connect!",
        "ERROR : process_command() called from outside of main thread.",
        "ERROR : Read error!",
        "ERROR : The playlist exceeds 65535 songs, it cannot be uploaded to the phone!",
        link_off,
    };
    return exact.count(l) || l.rfind("Connecting to serial port ", 0) == 0;
}

/// The console writes to both streams: one stream of lines keeps their order.
test_support::child_options host_options(const std::vector<std::string>& env) {
    test_support::child_options options;
    options.env = env;
    options.merge_stderr = true;
    options.line_filter = without_time_stamp;
    return options;
}

}  // namespace

host_process::host_process(const std::vector<std::string>& args, const std::vector<std::string>& env)
    : process_(PELORINE_BINARY, args, host_options(env)) {}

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

bool host_process::wait_for_line(const std::string& line, milliseconds limit, std::size_t count) const {
    return wait_for(
        [&](const std::vector<std::string>& lines) {
            // Counted afresh over the whole list, lines from before the call included: waiting for
            // a second "Activated" takes a count of 2, not 1.
            std::size_t seen = 0;
            for (auto& l : lines)
                if (l == line) ++seen;
            return seen >= count;
        },
        limit);
}

std::optional<host_process::web_interface> host_process::wait_for_web_interface(milliseconds limit) const {
    static const std::regex line(R"(Web interface: http://[^/]+:(\d+)/\?token=(\S+))");
    web_interface found;
    const bool seen = wait_for(
        [&](const std::vector<std::string>& lines) {
            for (const auto& l : lines) {
                std::smatch m;
                // The line must match in full; found is filled in before the predicate returns
                // true, so it is complete whenever seen holds.
                if (std::regex_match(l, m, line)) {
                    found.port = std::stoi(m[1]);
                    found.token = m[2];
                    return true;
                }
            }
            return false;
        },
        limit);
    if (!seen) return std::nullopt;
    return found;
}

// Members are initialised in the order declared, so the folder exists, the pty is open and port
// has its path before the link is made.
rig::rig() { std::filesystem::create_symlink(phone.slave_path(), port); }

void rig::phone_leaves() {
    std::filesystem::remove(port);
    // The pty moves into a local, whose destruction at the end of this function closes it while
    // the rig lives on.
    phone::phone_link gone = std::move(phone);
}

phone::phone_link rig::make_pty() {
    // A pty whose number another program was given is kept open until one is found that no other
    // program will take, so that its number is not handed out again meanwhile.
    const std::set<std::string> named = ports_named_elsewhere();
    std::vector<phone::phone_link> taken;
    for (int tries = 0; tries < 64; ++tries) {
        std::string error;
        auto link = phone::phone_link::create_pty(error);
        if (!link) throw std::runtime_error(error);
        // Returning lets go of the ptys set aside; until then their numbers stay in use, so each
        // try gets a different one.
        if (!named.contains(link->slave_path())) return std::move(*link);
        taken.push_back(std::move(*link));
    }
    throw std::runtime_error("every new pty has a number that another program was told to open");
}

std::vector<std::string> rig::host_args(bool auto_connect, const std::string& port) const {
    return {"--profile", profile.string(),
            "--audio",   "null",
            "--http",    "off",
            "--set",     "auto_connect=" + std::string(auto_connect ? "1" : "0"),
            "--set",     "com_port=" + (port.empty() ? this->port.string() : port),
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
    // /tmp/music with Sub and c.wav gives /tmp/music\Sub\c.wav: the folder keeps its own slashes.
    std::string out = folder.string();
    for (auto& n : names) out += "\\" + n;
    return out;
}

bytes with_string(std::string_view code, std::string_view text) {
    bytes out = bytes_of(code);
    // The length goes in front as two bytes, high byte first: 300 bytes of text give 0x01 0x2C.
    // Text must stay within 65535 bytes to fit.
    out.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

}  // namespace e2e
