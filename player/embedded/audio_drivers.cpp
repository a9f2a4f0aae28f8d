/*
 * Learns which audio outputs libmpv offers and checks a user's choice against them. A private mpv
 * instance is told to print its driver help, and the names are picked out of its log events until
 * an empty line ends the list. The check is plain text work on that list and needs no mpv.
 */
#include "player/embedded/audio_drivers.h"

#include <mpv/client.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace pelorine::player {
namespace {

struct mpv_closer {
    void operator()(mpv_handle* h) const { mpv_terminate_destroy(h); }
};

// Strips the newline that ends a log line as well as blanks, so that the line closing the list
// comes out empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

}  // namespace

host::expected<std::vector<std::string>> mpv_audio_drivers() {
    std::unique_ptr<mpv_handle, mpv_closer> h(mpv_create());
    if (!h) return host::unexpected("could not create an mpv instance");
    // The null output keeps this instance off the sound devices, and idle keeps it running with no
    // file to play.
    for (auto [name, value] : {std::pair{"config", "no"},
                               {"terminal", "no"},
                               {"video", "no"},
                               {"idle", "yes"},
                               {"ao", "null"},
                               {"load-scripts", "no"}})
        mpv_set_option_string(h.get(), name, value);
    if (int rc = mpv_initialize(h.get()); rc < 0)
        return host::unexpected(std::string("could not start mpv: ") + mpv_error_string(rc));
    // libmpv has no property with the driver list; "help" as the driver writes it to the log, as
    // "Available audio outputs:", one "  name  description" line each, then an empty line.
    mpv_request_log_messages(h.get(), "info");
    // Log messages must be requested before this, or the list could be printed with nobody
    // collecting it.
    mpv_set_property_string(h.get(), "ao", "help");
    std::vector<std::string> drivers;
    bool in_list = false;
    // The deadline bounds the whole exchange; as one wait lasts up to half a second, giving up can
    // take slightly over 5 seconds.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < give_up) {
        mpv_event* e = mpv_wait_event(h.get(), 0.5);
        if (e->event_id == MPV_EVENT_NONE) continue;
        if (e->event_id != MPV_EVENT_LOG_MESSAGE) continue;
        auto* m = static_cast<mpv_event_log_message*>(e->data);
        std::string_view text = m->text ? m->text : "";
        if (!in_list) {
            in_list = text.find("Available audio outputs") != std::string_view::npos;
            continue;
        }
        auto line = trim(text);
        if (line.empty()) return drivers;
        // Copied into a string because the event's text is valid only until the next wait. "
        // pulse  Some text" is trimmed and cut at the first blank, giving "pulse".
        drivers.emplace_back(line.substr(0, line.find_first_of(" \t")));
    }
    return host::unexpected("mpv did not list its audio outputs");
}

std::optional<std::string> unknown_audio_driver(const std::string& value, const std::vector<std::string>& drivers) {
    std::vector<std::string_view> names;
    // Splits at commas without trimming: "pulse,alsa" gives two names, "pulse," gives one, and
    // "pulse,,alsa" is refused for its empty middle name. An empty value still yields one empty
    // name, so it is refused too.
    std::string_view rest = value;
    for (auto comma = rest.find(','); comma != std::string_view::npos; comma = rest.find(',')) {
        names.push_back(rest.substr(0, comma));
        rest.remove_prefix(comma + 1);
    }
    // "pulse," lets mpv try the others after pulse: only the last name may be left out.
    if (!rest.empty() || names.empty()) names.push_back(rest);
    for (auto name : names)
        if (name.empty() || std::find(drivers.begin(), drivers.end(), name) == drivers.end()) return std::string(name);
    return std::nullopt;
}

}  // namespace pelorine::player
