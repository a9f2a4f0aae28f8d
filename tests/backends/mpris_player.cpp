/*
 * Starts mpv and the command-line clients playerctl and dbus-send as child processes that all get
 * the same session bus address through their environment, and turns the clients' output into
 * strings for the tests. One-shot queries wait for the client to exit and then join its lines,
 * while the following query judges lines as they arrive. The mpv process lives from construction
 * to `stop`, and its readiness is read through playerctl, so a test goes on only when clients on
 * the bus can see the player.
 */
#include "tests/backends/mpris_player.h"

#include <signal.h>

#include "tests/backends/mpd_server.h"

namespace backends {
namespace {

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    // The separator depends on `out` being empty, so {"a", "b"} gives "a\nb", while empty lines at
    // the start leave no trace.
    for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

test_support::child_options on_bus(const std::string& bus_address) {
    test_support::child_options o;
    o.env = {"DBUS_SESSION_BUS_ADDRESS=" + bus_address};
    return o;
}

}  // namespace

std::string playerctl(const std::string& bus_address, const std::vector<std::string>& args, const std::string& player) {
    std::vector<std::string> argv;
    if (!player.empty()) argv.push_back("--player=" + player);
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::child_process p(find_program("playerctl"), argv, on_bus(bus_address));
    p.wait_exit(std::chrono::seconds(20));
    return join(p.out_lines());
}

std::string playerctl_until(const std::string& bus_address, const std::vector<std::string>& args,
                            const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit,
                            const std::string& player) {
    // With --follow playerctl does not end after one answer, so this function waits for lines
    // instead of for the exit.
    std::vector<std::string> argv{"--player=" + player, "--follow"};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::child_process p(find_program("playerctl"), argv, on_bus(bus_address));
    std::string found;
    p.wait_for(
        [&](const std::vector<std::string>& lines) {
            for (const auto& l : lines)
                if (done(l)) {
                    found = l;
                    return true;
                }
            // Overwritten on each pass without a match, so a timeout returns the newest line, or
            // an empty string if none came. Callers must therefore test the result again, as
            // `wait_ready` does.
            if (!lines.empty()) found = lines.back();
            return false;
        },
        limit);
    return found;
}

std::string mpris_identity(const std::string& bus_address, const std::string& bus_name) {
    test_support::child_process p(
        find_program("dbus-send"),
        {"--bus=" + bus_address, "--print-reply=literal", "--dest=" + bus_name, "/org/mpris/MediaPlayer2",
         "org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2", "string:Identity"},
        on_bus(bus_address));
    p.wait_exit(std::chrono::seconds(20));
    // "   variant       mpv Media Player"
    auto text = join(p.out_lines());
    // In the sample above the tag starts at 3, so 3 + 7 = 10 characters go first and then the
    // padding. Without the tag there was no usable reply.
    const std::string_view tag = "variant";
    auto at = text.find(tag);
    if (at == std::string::npos) return {};
    text.erase(0, at + tag.size());
    text.erase(0, text.find_first_not_of(" \t"));
    return text;
}

mpv_player::mpv_player(std::string bus_address, std::vector<std::string> files, bool paused)
    : bus_address_(std::move(bus_address)), paused_(paused) {
    // --idle keeps mpv running with nothing to play, and --keep-open keeps it from quitting after
    // the last file.
    std::vector<std::string> argv{
        "--no-config", "--script=" MPV_MPRIS_PLUGIN, "--ao=null", "--idle=yes", "--no-terminal", "--keep-open=yes",
        "--no-video"};
    if (paused) argv.push_back("--pause");
    argv.insert(argv.end(), files.begin(), files.end());
    process_ = std::make_unique<test_support::child_process>(find_program("mpv"), argv, on_bus(bus_address_));
}

mpv_player::~mpv_player() { stop(); }

bool mpv_player::wait_ready(const std::string& player) const {
    std::string wanted = paused_ ? "Paused" : "Playing";
    auto line = playerctl_until(
        bus_address_, {"status"}, [&](const std::string& l) { return l == wanted; }, std::chrono::milliseconds(10000),
        player);
    return line == wanted;
}

void mpv_player::stop() {
    // Makes a second call harmless, as when the destructor runs after an explicit `stop`.
    if (!process_) return;
    process_->signal(SIGTERM);
    process_->wait_exit(std::chrono::seconds(20));
    process_.reset();
}

}  // namespace backends
