/*
 * Turns the name/value pairs of an MPD song answer into host tracks. read_songs walks the pairs
 * and opens a new song at each "file" pair, feed files the pairs that follow into it, and
 * song::make builds the track once the next song or the end of the answer shows that it is
 * complete. The tag table ties asking to reading: keep_only_read_tags requests the tags that feed
 * can look up.
 */
#include "player/mpd/mpd_songs.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "host/services/file_info.h"
#include "player/titleformat/info_track.h"

namespace pelorine::player::mpd {
namespace {

constexpr std::string_view file_scheme = "file://";

/// MPD's tags under the names title formatting reads.
struct tag_name {
    enum mpd_tag_type tag;
    const char* name;
};
// Used in both directions, by feed to name a received tag and by keep_only_read_tags to request
// it, so a new row takes effect in both.
constexpr std::array<tag_name, 12> tag_names{{
    {MPD_TAG_ARTIST, "artist"},
    {MPD_TAG_ALBUM, "album"},
    {MPD_TAG_ALBUM_ARTIST, "album artist"},
    {MPD_TAG_TITLE, "title"},
    {MPD_TAG_TRACK, "tracknumber"},
    {MPD_TAG_DISC, "discnumber"},
    {MPD_TAG_GENRE, "genre"},
    {MPD_TAG_DATE, "date"},
    {MPD_TAG_COMPOSER, "composer"},
    {MPD_TAG_PERFORMER, "performer"},
    {MPD_TAG_COMMENT, "comment"},
    {MPD_TAG_NAME, "name"},
}};

const char* host_name_of(std::string_view mpd_name) {
    // MPD writes its tag names in one spelling; the case-sensitive parse is the cheap one.
    auto tag = mpd_tag_name_parse(std::string(mpd_name).c_str());
    for (const auto& t : tag_names)
        if (t.tag == tag) return t.name;
    // Null also covers pairs that are no tag at all, such as "Last-Modified"; feed drops them.
    return nullptr;
}

// Reads leading digits and ignores what follows them; text that starts with anything else, such as
// "*", or that overflows gives nothing.
std::optional<unsigned long> number(std::string_view text) {
    unsigned long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return v;
}

/// One song of an answer as it is read.
struct song {
    std::string uri;
    // Stays empty when no readable "Pos" pair came; read_songs then drops the song.
    std::optional<std::size_t> pos;
    // Negative means that no "duration" came, and make falls back to the whole seconds of "Time".
    double duration = -1;
    double time = 0;
    host::file_info info;

    host::track_ptr make(const std::string& root) {
        info.set_length(duration >= 0 ? duration : time);
        std::string native;
        if (uri.starts_with(file_scheme))
            native = uri.substr(file_scheme.size());
        else if (uri.find("://") == std::string::npos && !root.empty())
            native = root == "/" ? root + uri : root + "/" + uri;
        std::string location = native.empty() ? uri : "file://" + native;
        return host::make_service<info_track>(std::move(location), std::move(native), std::move(info));
    }
};

void feed(song& s, std::string_view name, std::string_view value) {
    if (name == "Pos") {
        if (auto n = number(value)) s.pos = *n;
    } else if (name == "duration") {
        s.duration = std::strtod(std::string(value).c_str(), nullptr);
    } else if (name == "Time") {
        if (auto n = number(value)) s.time = static_cast<double>(*n);
    } else if (name == "Format") {
        // samplerate:bits:channels, any part may be "*" or "f"
        auto first = value.find(':');
        // "44100:16:2" gives samplerate 44100 and channels 2, while "dsd64:2" gives neither: its
        // first part has no leading digits and there is no second colon.
        auto second = first == std::string_view::npos ? first : value.find(':', first + 1);
        if (auto rate = number(value.substr(0, first)); rate && *rate > 0)
            s.info.info_set("samplerate", std::to_string(*rate));
        if (second != std::string_view::npos)
            if (auto channels = number(value.substr(second + 1)); channels && *channels > 0)
                s.info.info_set("channels", std::to_string(*channels));
    } else if (const char* tag = host_name_of(name)) {
        s.info.meta_add(tag, std::string(value));
    }
}

}  // namespace

std::string music_root(std::string_view music_directory) {
    if (music_directory.empty()) return {};
    // "/music//a/../b/" becomes "/music/b".
    auto s = std::filesystem::path(std::string(music_directory)).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool keep_only_read_tags(mpd_connection* conn) {
    std::array<enum mpd_tag_type, tag_names.size()> tags{};
    for (std::size_t i = 0; i < tag_names.size(); ++i) tags[i] = tag_names[i].tag;
    // Enabling adds to the current set, so the set has to be emptied first.
    bool ok = mpd_run_clear_tag_types(conn) &&
              mpd_run_enable_tag_types(conn, tags.data(), static_cast<unsigned>(tags.size()));
    // Other errors stay on the connection for the caller to find.
    if (!ok && mpd_connection_get_error(conn) == MPD_ERROR_SERVER) mpd_connection_clear_error(conn);
    return ok;
}

bool read_songs(mpd_connection* conn, const std::string& root, std::size_t limit,
                const std::function<void(std::size_t, host::track_ptr)>& take) {
    song current;
    bool reading = false;
    // An answer has no end mark per song, so this runs at each new "file" pair and once more after
    // the last pair.
    auto finish = [&] {
        if (reading && current.pos && *current.pos < limit) take(*current.pos, current.make(root));
        current = song{};
        reading = false;
    };
    while (auto* pair = mpd_recv_pair(conn)) {
        std::string_view name = pair->name, value = pair->value;
        if (name == "file") {
            finish();
            reading = true;
            current.uri = value;
        } else if (reading) {
            feed(current, name, value);
        }
        // name and value point into the pair and are invalid from here on; what is kept was copied
        // before.
        mpd_return_pair(conn, pair);
    }
    finish();
    return mpd_response_finish(conn);
}

}  // namespace pelorine::player::mpd
