#pragma once

#include <optional>
#include <string>

#include "host/expected.h"

namespace pelorine::player::mpd {

/// Where MPD listens, and the password to send after connecting (empty: none).
struct address {
    /// A unix socket path (starts with '/' or '@' for an abstract socket), or a host name.
    std::string host = "localhost";
    /// TCP port; unused for a socket path.
    unsigned port = 6600;
    std::string password;

    bool is_local_socket() const { return !host.empty() && (host.front() == '/' || host.front() == '@'); }
    /// For console lines: never shows the password.
    std::string display() const;
};

/// Reads "--mpd ADDRESS": a socket path, HOST, HOST:PORT or [IPv6]:PORT, each optionally
/// preceded by "password@". Nothing when the text cannot be an address.
std::optional<address> parse_address(const std::string& text);

/// The address mpc would use: --mpd when given, else MPD_HOST and MPD_PORT (as mpc reads them,
/// "password@host" included), else localhost:6600. The message when what is given cannot be used.
host::expected<address> choose_address(const std::optional<std::string>& option, const char* mpd_host,
                                       const char* mpd_port);

}  // namespace pelorine::player::mpd
