#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelorine::player::web {

/// Name of the cookie that keeps the token after the first visit.
inline constexpr std::string_view token_cookie = "pelorine_token";

/// 32 hexadecimal digits (128 bits) from the kernel's random source. Throws when none is available.
std::string random_token();

/// Compares in time that depends only on the lengths, so that a wrong guess tells nothing about
/// how much of it was right.
bool same_token(std::string_view given, std::string_view expected) noexcept;

/// The token of a request: "Authorization: Bearer TOKEN", else the `token` query parameter, else
/// the cookie. Empty when none is given.
std::string token_of(std::string_view authorization, std::string_view query_token, std::string_view cookie_header);

/// The value of one cookie in a Cookie header; nothing when it is not there.
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name);

/// Whether a Host header names this server: the bound host, localhost, 127.0.0.1 or [::1], each
/// with the bound port. Anything else may be a page of another site reaching us through a name it
/// controls (DNS rebinding). A server bound to every address (0.0.0.0, [::]) cannot know the names
/// it is reached by, so it takes any address literal (which no other site's name can stand for)
/// with its port, and still no host name other than localhost.
bool host_allowed(std::string_view host_header, std::string_view bound_host, int port);

/// Whether a request comes from this server's own pages rather than from a page of another site
/// (another port of the same machine is another site too). A browser names the page's origin in
/// Origin (every request but a same-origin GET) and Sec-Fetch-Site: an Origin must be http or https
/// with an address that host_allowed takes; a Sec-Fetch-Site other than same-origin or none (the
/// user's own navigation) is refused. A client that sends neither is not a browser, and no page can
/// steer it.
bool same_origin(std::string_view origin, std::string_view sec_fetch_site, std::string_view bound_host, int port);

/// Whether a Content-Type header names JSON (application/json, with any parameters).
bool is_json_type(std::string_view content_type);

/// Whether an address (as given to --http, brackets allowed) is a loopback address or localhost.
bool is_loopback(std::string_view host);
/// Whether it is an IPv4 address or a bracketed IPv6 address (not a name).
bool is_address_literal(std::string_view host);
/// Whether it is 0.0.0.0 or [::], every address of the machine.
bool is_wildcard(std::string_view host);

/// ADDR:PORT split at the last colon; brackets of an IPv6 address are kept on the host.
struct address {
    std::string host;
    int port = 0;
};
std::optional<address> parse_address(std::string_view text);

}  // namespace pelorine::player::web
