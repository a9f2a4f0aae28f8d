/*
 * Turns the D-Bus values of an MPRIS player into plain C++ data through sd-bus, and converts
 * between file URLs and local paths. Both dictionary readers pass a callback to one shared walker,
 * which steps into each entry and its variant, hands over the key and the value's type, and steps
 * out again. The callback has to read or skip the whole value, because the read position in the
 * message is shared state. A value of an unexpected type is skipped, so it costs one property and
 * not the whole message.
 */
#include "player/mpris/mpris_values.h"

#include <string_view>

namespace pelorine::player::mpris {
namespace {

/// xesam keys with the title-format names they fill.
struct key_name {
    std::string_view key;
    const char* name;
};
// Apart from the keys read_metadata() handles itself, a key missing here has its value read and
// then dropped.
constexpr key_name key_names[] = {
    {"xesam:title", "title"},
    {"xesam:artist", "artist"},
    {"xesam:album", "album"},
    {"xesam:albumArtist", "album artist"},
    {"xesam:genre", "genre"},
    {"xesam:composer", "composer"},
    {"xesam:trackNumber", "tracknumber"},
    {"xesam:discNumber", "discnumber"},
    {"xesam:contentCreated", "date"},
    {"xesam:comment", "comment"},
};

const char* name_of(std::string_view key) {
    for (const auto& k : key_names)
        if (k.key == key) return k.name;
    return nullptr;
}

/// Reads the value of a variant whose contents are one basic type or an array of strings, as
/// texts; false (the variant skipped) for any other type.
int read_texts(sd_bus_message* m, const char* contents, std::vector<std::string>& out) {
    // The whole signature is compared, so "as" is not confused with "a{sv}", which goes to the
    // skip at the end.
    std::string_view c = contents;
    if (c == "s" || c == "o") {
        // sd-bus gives a pointer into the message here, so the text is copied and nothing is
        // freed.
        const char* s = nullptr;
        int r = sd_bus_message_read_basic(m, c[0], &s);
        if (r < 0) return r;
        out.emplace_back(s ? s : "");
        return 1;
    }
    if (c == "as") {
        char** list = nullptr;
        int r = sd_bus_message_read_strv(m, &list);
        if (r < 0) return r;
        // The list and its strings belong to the caller, unlike a string from
        // sd_bus_message_read_basic: each is copied and freed, the array last. An empty array adds
        // no text but still returns 1, so callers check for that.
        for (char** p = list; p && *p; ++p) {
            out.emplace_back(*p);
            free(*p);
        }
        free(list);
        return 1;
    }
    if (c == "i" || c == "u") {
        // 'i' and 'u' are both 32 bits wide, so one variable takes either; the cast gives a 'u'
        // its unsigned reading back, 4294967295 and not -1.
        std::int32_t v = 0;
        int r = sd_bus_message_read_basic(m, c[0], &v);
        if (r < 0) return r;
        out.push_back(c == "i" ? std::to_string(v) : std::to_string(static_cast<std::uint32_t>(v)));
        return 1;
    }
    if (c == "x" || c == "t") {
        std::int64_t v = 0;
        int r = sd_bus_message_read_basic(m, c[0], &v);
        if (r < 0) return r;
        out.push_back(std::to_string(v));
        return 1;
    }
    int r = sd_bus_message_skip(m, contents);
    return r < 0 ? r : 0;
}

// Goes through read_texts(), so a number is accepted in several integer widths and also as a
// string such as "180000000". Text that is no number or overflows leaves `out` as it was, while
// the result stays positive: the value has been consumed and the walk can go on.
int read_int64(sd_bus_message* m, const char* contents, std::optional<std::int64_t>& out) {
    std::vector<std::string> texts;
    int r = read_texts(m, contents, texts);
    if (r > 0 && !texts.empty()) {
        try {
            out = std::stoll(texts.front());
        } catch (...) {
        }
    }
    return r;
}

// Converts nothing, unlike read_texts(): a value whose signature is not exactly `type` is skipped
// and `out` keeps what it held. An integer sent for Volume, which is read as 'd', thus sets
// nothing.
template <typename T>
int read_exact(sd_bus_message* m, const char* contents, char type, std::optional<T>& out) {
    if (contents[0] != type || contents[1] != '\0') {
        int r = sd_bus_message_skip(m, contents);
        return r < 0 ? r : 0;
    }
    if constexpr (std::is_same_v<T, bool>) {
        // sd-bus writes a 'b' as an int, which would overrun a bool.
        int v = 0;
        int r = sd_bus_message_read_basic(m, type, &v);
        if (r >= 0) out = v != 0;
        return r;
    } else if constexpr (std::is_same_v<T, std::string>) {
        const char* s = nullptr;
        int r = sd_bus_message_read_basic(m, type, &s);
        if (r >= 0) out = s ? s : "";
        return r;
    } else {
        T v{};
        int r = sd_bus_message_read_basic(m, type, &v);
        if (r >= 0) out = v;
        return r;
    }
}

/// Calls f(key, contents) for each entry of an a{sv}, inside its variant; f reads the value.
template <typename F>
int for_each_entry(sd_bus_message* m, F&& f) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // The result is 0 at the end of the array, which ends the loop normally; a negative one ends
    // it too and is told apart below.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read_basic(m, 's', &key)) < 0) return r;
        const char* contents = nullptr;
        // The type has to be known before the variant can be entered, and f picks its reader by
        // it.
        if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) return r;
        if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0) return r;
        if ((r = f(std::string_view(key), contents)) < 0) return r;
        // Leaves the variant, then the dictionary entry. sd-bus refuses to leave a container with
        // unread contents, so f must consume even a value it has no use for.
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

}  // namespace

// An unset field means "not told", so the old value stays. Metadata is replaced as a whole: a tag
// the new track lacks does not linger from the one before.
void player_properties::merge(const player_properties& n) {
    if (n.playback_status) playback_status = n.playback_status;
    if (n.loop_status) loop_status = n.loop_status;
    if (n.shuffle) shuffle = n.shuffle;
    if (n.volume) volume = n.volume;
    if (n.position_us) position_us = n.position_us;
    if (n.rate) rate = n.rate;
    if (n.can_seek) can_seek = n.can_seek;
    if (n.metadata) metadata = n.metadata;
}

std::string path_of_file_url(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (!url.starts_with(scheme)) return {};
    url.remove_prefix(scheme.size());
    if (url.starts_with("localhost/")) url.remove_prefix(9);
    if (!url.starts_with("/")) return {};
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] != '%') {
            out += url[i];
            continue;
        }
        // Both digits must lie inside the text: in "/a%2" the "%" is at 2, and 2 + 2 reaches the
        // size of 4, so the result is empty.
        if (i + 2 >= url.size()) return {};
        const int hi = hex(url[i + 1]), lo = hex(url[i + 2]);
        if (hi < 0 || lo < 0) return {};
        const char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0' || c == '/') return {};
        out += c;
        i += 2;
    }
    return out;
}

int read_metadata(sd_bus_message* m, track_metadata& out) {
    out = track_metadata{};
    return for_each_entry(m, [&](std::string_view key, const char* contents) -> int {
        if (key == "mpris:length") {
            std::optional<std::int64_t> us;
            int r = read_int64(m, contents, us);
            // Microseconds become seconds, 215000000 giving 215.0. A zero, negative or unreadable
            // length is not set.
            if (us && *us > 0) out.info.set_length(static_cast<double>(*us) / 1e6);
            return r;
        }
        std::vector<std::string> texts;
        int r = read_texts(m, contents, texts);
        // A 0 means the value was skipped for its type, so there is nothing to store and the walk
        // goes on.
        if (r <= 0) return r;
        if (key == "mpris:trackid") {
            if (!texts.empty()) out.track_id = texts.front();
        } else if (key == "xesam:url") {
            if (!texts.empty()) out.url = texts.front();
        } else if (key == "mpris:artUrl") {
            if (!texts.empty()) out.art_url = texts.front();
        } else if (const char* name = name_of(key)) {
            // Each text is added on its own, so an array of two artists makes two "artist"
            // entries.
            for (const auto& t : texts) out.info.meta_add(name, t);
        }
        return 0;
    });
}

// `out` is not cleared first, so a property that is absent or of another type leaves its field as
// it was.
int read_properties(sd_bus_message* m, player_properties& out) {
    return for_each_entry(m, [&](std::string_view key, const char* contents) -> int {
        if (key == "PlaybackStatus") return read_exact(m, contents, 's', out.playback_status);
        if (key == "LoopStatus") return read_exact(m, contents, 's', out.loop_status);
        if (key == "Shuffle") return read_exact(m, contents, 'b', out.shuffle);
        if (key == "Volume") return read_exact(m, contents, 'd', out.volume);
        if (key == "Rate") return read_exact(m, contents, 'd', out.rate);
        if (key == "CanSeek") return read_exact(m, contents, 'b', out.can_seek);
        if (key == "Position") return read_int64(m, contents, out.position_us);
        if (key == "Metadata" && std::string_view(contents) == "a{sv}") {
            // Filled aside and moved in only on success, so a message that breaks off midway
            // leaves no half-read track in `out`.
            track_metadata md;
            int r = read_metadata(m, md);
            if (r >= 0) out.metadata = std::move(md);
            return r;
        }
        int r = sd_bus_message_skip(m, contents);
        return r < 0 ? r : 0;
    });
}

std::string file_url_of_path(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // The unsigned type keeps bytes from 0x80 up positive, so that c >> 4 stays an index from 0 to
    // 15: 0xC3 becomes "%C3".
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

}  // namespace pelorine::player::mpris
