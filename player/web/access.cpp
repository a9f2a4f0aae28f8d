/*
 * Decides who may talk to the web interface: it makes and compares tokens, finds the token in a
 * request, and judges whether the Host, Origin and content type headers are acceptable. Header
 * values are trimmed and split as views, and copied when a result must outlive them. The origin
 * test ends in the host test, which in turn relies on the ADDR:PORT parser, so a change in how
 * addresses are split reaches all three. No state is kept between calls.
 */
#include "player/web/access.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <stdexcept>

namespace pelorine::player::web {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only and ignores the process locale, which suits header names, schemes and
// host names.
bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

std::string random_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on until all 16 are filled.
        auto n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random source for the web interface's token");
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The differences are gathered in diff rather than ending the loop at the first one. A length
// mismatch sets it from the start, and missing bytes of the given token read as 0.
bool same_token(std::string_view given, std::string_view expected) noexcept {
    // Every byte of the expected token is compared whatever the given one holds.
    unsigned diff = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= g ^ static_cast<unsigned char>(expected[i]);
    }
    // An empty expected token matches nothing; without this test, an empty given token would pass
    // against it.
    return diff == 0 && !expected.empty();
}

// Takes the first cookie of that name; the name is compared with case. In "a=1; b=2" the first
// round handles "a=1" and leaves " b=2", whose leading space trim removes.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        auto semi = header.find(';');
        auto pair = trim(header.substr(0, semi));
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        // Splits at the first '=', so a value may itself contain more of them. A part without one
        // is skipped.
        auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        if (trim(pair.substr(0, eq)) == name) return std::string(trim(pair.substr(eq + 1)));
    }
    return std::nullopt;
}

std::string token_of(std::string_view authorization, std::string_view query_token, std::string_view cookie_header) {
    auto auth = trim(authorization);
    // The value was trimmed before, so "Bearer" followed by blanks is 6 characters long and falls
    // through to the next source. Another scheme, such as Basic, falls through as well.
    if (auth.size() > 7 && iequal(auth.substr(0, 7), "bearer ")) return std::string(trim(auth.substr(7)));
    if (!query_token.empty()) return std::string(query_token);
    return cookie_value(cookie_header, token_cookie).value_or("");
}

std::optional<address> parse_address(std::string_view text) {
    // The last colon is the separator because an IPv6 host has colons of its own: "[::1]:8080"
    // gives host "[::1]" and port 8080. A colon at index 0 would leave no host.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto port_text = text.substr(colon + 1);
    int port = -1;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first character that is no digit, so the end is checked too and
    // "80x" is refused. It does read a minus sign, hence the test for negative ports. Port 0 is
    // accepted.
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port < 0 ||
        port > 65535)
        return std::nullopt;
    return address{std::string(text.substr(0, colon)), port};
}

bool is_loopback(std::string_view host) {
    if (iequal(host, "localhost")) return true;
    // inet_pton needs a terminated string, which a view does not promise.
    std::string h(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
        in6_addr a6;
        h = h.substr(1, h.size() - 2);
        if (inet_pton(AF_INET6, h.c_str(), &a6) != 1) return false;
        static const in6_addr loop = IN6ADDR_LOOPBACK_INIT;
        return std::equal(std::begin(a6.s6_addr), std::end(a6.s6_addr), std::begin(loop.s6_addr));
    }
    in_addr a4;
    if (inet_pton(AF_INET, h.c_str(), &a4) != 1) return false;
    return (ntohl(a4.s_addr) >> 24) == 127;
}

bool is_address_literal(std::string_view host) {
    std::string h(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
        in6_addr a6;
        return inet_pton(AF_INET6, h.substr(1, h.size() - 2).c_str(), &a6) == 1;
    }
    in_addr a4;
    return inet_pton(AF_INET, h.c_str(), &a4) == 1;
}

bool is_wildcard(std::string_view host) { return host == "0.0.0.0" || host == "[::]"; }

bool host_allowed(std::string_view host_header, std::string_view bound_host, int port) {
    auto given = parse_address(trim(host_header));
    // The port must match in every case, wildcard binding included.
    if (!given || given->port != port) return false;
    // bound_host itself is in the list below, so a wildcard bind adds address literals to the
    // accepted hosts and takes none away.
    if (is_wildcard(bound_host) && is_address_literal(given->host)) return true;
    for (std::string_view name :
         {bound_host, std::string_view("localhost"), std::string_view("127.0.0.1"), std::string_view("[::1]")})
        if (iequal(given->host, name)) return true;
    return false;
}

bool same_origin(std::string_view origin, std::string_view sec_fetch_site, std::string_view bound_host, int port) {
    sec_fetch_site = trim(sec_fetch_site);
    // An absent Sec-Fetch-Site passes on to the Origin test; a present one can only refuse here,
    // never approve the request by itself.
    if (!sec_fetch_site.empty() && !iequal(sec_fetch_site, "same-origin") && !iequal(sec_fetch_site, "none"))
        return false;
    origin = trim(origin);
    if (origin.empty()) return true;
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (origin.size() <= scheme.size() || !iequal(origin.substr(0, scheme.size()), scheme)) continue;
        auto authority = origin.substr(scheme.size());
        // An origin consists of scheme, host and port. A path, query, fragment or user part means
        // that this is something else, and it is refused before the address is parsed.
        if (authority.find_first_of("/?#@") != std::string_view::npos) return false;
        return host_allowed(authority, bound_host, port);
    }
    // Reached when neither scheme fits, as with the origin "null" that browsers send for sandboxed
    // pages.
    return false;
}

bool is_json_type(std::string_view content_type) {
    // Without a ';' find gives npos, and substr then takes the whole value.
    auto type = trim(content_type.substr(0, content_type.find(';')));
    return iequal(type, "application/json");
}

}  // namespace pelorine::player::web
