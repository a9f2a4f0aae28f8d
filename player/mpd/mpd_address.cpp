/*
 * Turns the text of an option or of environment variables into the address to connect to. The
 * password is cut off first, and the first character and the number of colons then decide between
 * socket path, bracketed IPv6, host with port and bare host. A part that is not given keeps the
 * default of the address struct.
 */
#include "player/mpd/mpd_address.h"

#include <charconv>

namespace pelorine::player::mpd {
namespace {

std::optional<unsigned> parse_port(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "6600x" stops at the 'x' and is refused, as are 0 and
    // 65536.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

/// Splits off "password@" the way mpc does: at the first '@', unless the text is a socket path
/// ("/run/mpd/socket") or an abstract socket ("@mpd").
void split_password(std::string& text, std::string& password) {
    if (text.empty() || text.front() == '/') return;
    auto at = text.find('@');
    // "@name" alone is an abstract socket.
    if (at == std::string::npos || at == 0) return;
    password = text.substr(0, at);
    text.erase(0, at + 1);
}

}  // namespace

std::string address::display() const {
    if (is_local_socket()) return host;
    // A colon in the host means IPv6, which needs brackets to keep its colons apart from the
    // port's: "[::1]:6600".
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

std::optional<address> parse_address(const std::string& input) {
    address a;
    std::string text = input;
    split_password(text, a.password);
    // Reached by empty input and also by "pw@", which has a password but no host.
    if (text.empty()) return std::nullopt;
    if (text.front() == '/' || text.front() == '@') {
        if (text.size() < 2) return std::nullopt;
        a.host = text;
        return a;
    }
    if (text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string::npos || close == 1) return std::nullopt;
        // For "[::1]:6601" close is 4, so the host is "::1" and the rest is ":6601".
        a.host = text.substr(1, close - 1);
        auto rest = std::string_view(text).substr(close + 1);
        if (rest.empty()) return a;
        if (rest.front() != ':') return std::nullopt;
        auto port = parse_port(rest.substr(1));
        if (!port) return std::nullopt;
        a.port = *port;
        return a;
    }
    auto colon = text.find(':');
    // Only a single colon separates a port. "::1" has a second one, so it falls through and is
    // taken whole as the host.
    if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        auto port = parse_port(std::string_view(text).substr(colon + 1));
        if (!port || colon == 0) return std::nullopt;
        a.port = *port;
        a.host = text.substr(0, colon);
        return a;
    }
    a.host = text;  // a name, or a bare IPv6 address without port
    return a;
}

host::expected<address> choose_address(const std::optional<std::string>& option, const char* mpd_host,
                                       const char* mpd_port) {
    // A given option decides alone: neither variable is read, even when the option is unusable.
    if (option) {
        auto a = parse_address(*option);
        if (!a) return host::unexpected("--mpd needs a socket path or HOST[:PORT], got '" + *option + "'");
        return *a;
    }
    address a;
    if (mpd_host && *mpd_host) {
        auto parsed = parse_address(mpd_host);
        if (!parsed) return host::unexpected("MPD_HOST is not a socket path or host name");
        a = *parsed;
    }
    // MPD_PORT replaces a port given in MPD_HOST: "box:6601" with MPD_PORT 6602 gives 6602. For a
    // socket it is not even parsed, so a malformed value does no harm there.
    if (mpd_port && *mpd_port && !a.is_local_socket()) {
        auto port = parse_port(mpd_port);
        if (!port) return host::unexpected(std::string("MPD_PORT is not a port number: '") + mpd_port + "'");
        a.port = *port;
    }
    return a;
}

}  // namespace pelorine::player::mpd
