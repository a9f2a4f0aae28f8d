#include "tools/phone/phone_replies.h"

#include <algorithm>
#include <array>
#include <stack>

namespace phone {
namespace {

/// How the end of a reply is found: replies carry no length.
enum class reply_end : std::uint8_t {
    /// No reply at all.
    nothing,
    /// After `header` bytes.
    fixed,
    /// The last field runs to the end of the reply: complete when the link goes quiet.
    when_quiet,
    /// At the first 0x00 after the header.
    zero_byte,
    /// At four 0x00 bytes in a row after the header.
    four_zero_bytes,
    /// Node records (code, name, 0x00), then 0xFF 0x00.
    end_marker,
};

using describer = std::optional<std::string> (*)(std::span<const std::uint8_t>, listing_style);

/// One row per reply kind: what the reply starts with, where it ends, how it reads.
struct reply_layout {
    reply_kind kind;
    /// The ACK word; empty for replies without one.
    std::string_view ack;
    /// The bytes before the variable part (ACK word and fixed fields); a fixed-size reply's size.
    std::size_t header;
    reply_end end;
    describer describe;
};

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view word) {
    if (bytes.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (bytes[i] != static_cast<std::uint8_t>(word[i])) return false;
    return true;
}

std::string text_of(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

bool ends_with_backslash(std::string_view s) { return !s.empty() && s.back() == '\\'; }

/// The parent path, a backslash and the name, without doubling a backslash the parent ends with.
std::string join_path(const std::string& parent, const std::string& name) {
    if (parent.empty()) return name;
    std::string out = parent;
    if (!ends_with_backslash(out)) out += '\\';
    return out.append(name);
}

std::string state_text(const info_reply& r) {
    if (r.paused) return "paused";
    if (r.playing) return "playing";
    return "stopped";
}

std::string describe_listing(const std::vector<listing_entry>& entries, listing_style style) {
    if (entries.empty()) return "(empty listing)\n";
    std::string out;
    for (const auto& e : entries) {
        // A directory's name may end in its backslash already (the path a dlst was asked for).
        const std::string mark = e.is_directory() && !ends_with_backslash(e.name) ? "\\" : "";
        if (style == listing_style::paths) {
            if (e.full_path.empty()) continue;  // the root of several folders names no directory
            out += e.full_path + mark + "\n";
        } else {
            out += std::string(2 * e.depth, ' ');
            out += e.name.empty() && e.depth == 0 ? "(music folders)" : e.name + mark;
            out += "\n";
        }
    }
    return out;
}

std::string on_off(bool on) { return on ? "on" : "off"; }

std::optional<std::string> describe_nothing(std::span<const std::uint8_t>, listing_style) { return std::string(); }

std::optional<std::string> describe_check(std::span<const std::uint8_t> b, listing_style) {
    if (b.size() != 1 || b[0] != 'Y') return std::nullopt;
    return std::string("link ok: Y\n");
}

std::optional<std::string> describe_version(std::span<const std::uint8_t> b, listing_style) {
    auto v = decode_version(b);
    if (!v) return std::nullopt;
    return "version: " + std::to_string(v->first) + "." + std::to_string(v->second) + "\n";
}

std::optional<std::string> describe_volume(std::span<const std::uint8_t> b, listing_style) {
    auto v = decode_volume(b);
    if (!v) return std::nullopt;
    return "volume: " + std::to_string(*v) + "\n";
}

std::optional<std::string> describe_length(std::span<const std::uint8_t> b, listing_style) {
    auto v = decode_length(b);
    if (!v) return std::nullopt;
    return "playlist length: " + std::to_string(*v) + "\n";
}

std::optional<std::string> describe_info_reply(std::optional<info_reply> r) {
    if (!r) return std::nullopt;
    std::string out = "state: ";
    out.append(state_text(*r)).append("\nlength: ").append(format_time(r->length_s));
    out.append("\nposition: ").append(format_time(r->position_s)).append("\nshuffle: ").append(on_off(r->shuffle));
    out.append("\nrepeat: ").append(on_off(r->repeat)).append("\ntitle: ").append(r->title).append("\n");
    return out;
}

std::optional<std::string> describe_info(std::span<const std::uint8_t> b, listing_style) {
    return describe_info_reply(decode_info(b, false));
}

std::optional<std::string> describe_info2(std::span<const std::uint8_t> b, listing_style) {
    return describe_info_reply(decode_info(b, true));
}

std::optional<std::string> describe_details(std::span<const std::uint8_t> b, listing_style) {
    auto r = decode_details(b);
    if (!r) return std::nullopt;
    return "bitrate: " + std::to_string(r->bitrate) + " kbps\ndetail 2: " + std::to_string(r->detail_2) +
           "\ndetail 3: " + std::to_string(r->detail_3) + "\n";
}

std::optional<std::string> describe_playlist(std::span<const std::uint8_t> b, listing_style) {
    auto r = decode_playlist(b);
    if (!r) return std::nullopt;
    // The PC sends 0xFFFF when nothing of the playlist plays.
    if (r->too_long) return std::string("playlist too long for the phone: more than 65535 entries\n");
    std::string out = "playing: ";
    out.append(r->playing_index == no_playing_index ? "none" : std::to_string(r->playing_index)).append("\n");
    if (r->titles.empty()) out += "(empty playlist)\n";
    for (std::size_t i = 0; i < r->titles.size(); ++i)
        out.append(i == r->playing_index ? "* " : "  ").append(std::to_string(i)).append("  ").append(r->titles[i]) +=
            '\n';
    return out;
}

std::optional<std::string> describe_listing_reply(std::span<const std::uint8_t> b, listing_style style) {
    auto r = decode_listing(b);
    if (!r) return std::nullopt;
    return describe_listing(*r, style);
}

std::optional<std::string> describe_file_info(std::span<const std::uint8_t> b, listing_style) {
    auto v = decode_file_info(b);
    if (!v) return std::nullopt;
    return "size: " + std::to_string(*v) + " bytes\n";
}

using k = reply_kind;
using e = reply_end;

/// In the order of reply_kind, so that a kind is its row's index.
constexpr std::array<reply_layout, 11> layouts{{
    {k::none, "", 0, e::nothing, describe_nothing},
    {k::check, "Y", 1, e::fixed, describe_check},
    {k::version, "VERSACK", 9, e::fixed, describe_version},
    {k::volume, "GVOLACK", 8, e::fixed, describe_volume},
    {k::length, "", 2, e::fixed, describe_length},
    {k::info, "INFOACK", 18, e::when_quiet, describe_info},
    {k::info2, "INFOACK", 18, e::zero_byte, describe_info2},
    {k::details, "DINFACK", 19, e::fixed, describe_details},
    {k::playlist, "PLSTACK", 9, e::four_zero_bytes, describe_playlist},
    {k::listing, "LISTACK", 7, e::end_marker, describe_listing_reply},
    {k::file_info, "FINFACK", 11, e::fixed, describe_file_info},
}};

constexpr bool rows_in_kind_order() {
    for (std::size_t i = 0; i < layouts.size(); ++i)
        if (static_cast<std::size_t>(layouts[i].kind) != i) return false;
    return true;
}
static_assert(rows_in_kind_order(), "reply layouts must be listed in the order of reply_kind");

const reply_layout& layout_of(reply_kind kind) { return layouts[static_cast<std::size_t>(kind)]; }

/// The reply starts with its ACK word and has its header: exactly, for a fixed-size reply.
bool has_form(reply_kind kind, std::span<const std::uint8_t> b) {
    const auto& layout = layout_of(kind);
    if (layout.end == reply_end::fixed ? b.size() != layout.header : b.size() < layout.header) return false;
    return starts_with(b, layout.ack);
}
}  // namespace

std::string_view ack_word(reply_kind kind) { return layout_of(kind).ack; }

frame_status reply_framer::judge_byte() {
    const std::size_t i = bytes_.size() - 1;
    const std::uint8_t b = bytes_[i];
    const reply_layout& layout = layout_of(kind_);
    if (i < layout.ack.size() && b != static_cast<std::uint8_t>(layout.ack[i])) return frame_status::wrong;
    if (layout.end == reply_end::fixed)
        return bytes_.size() >= layout.header ? frame_status::complete : frame_status::more;
    if (layout.end == reply_end::when_quiet)
        return bytes_.size() >= layout.header ? frame_status::complete_when_quiet : frame_status::more;
    if (i < layout.header) return frame_status::more;
    switch (layout.end) {
        case reply_end::zero_byte:
            return b == 0 ? frame_status::complete : frame_status::more;
        case reply_end::four_zero_bytes:
            zero_run_ = b == 0 ? zero_run_ + 1 : 0;
            if (zero_run_ == 4) return frame_status::complete;
            // "PLSTACK" and four 0x00 alone: the PC's answer for a playlist too long for the phone,
            // unless more comes at once (index 0 and the end of an empty list).
            if (bytes_.size() == playlist_too_long_size && zero_run_ == 2 && bytes_[7] == 0 && bytes_[8] == 0)
                return frame_status::complete_when_quiet;
            return frame_status::more;
        case reply_end::end_marker:
            if (at_end_marker_) return b == 0 ? frame_status::complete : frame_status::wrong;
            if (in_name_) {
                if (b == 0) in_name_ = false;
            } else if (b == 0xFF) {
                at_end_marker_ = true;
            } else {
                in_name_ = true;
            }
            return frame_status::more;
        case reply_end::nothing:
        case reply_end::fixed:
        case reply_end::when_quiet:
            break;
    }
    return frame_status::complete;
}

std::size_t reply_framer::feed(std::span<const std::uint8_t> bytes) {
    std::size_t taken = 0;
    if (layout_of(kind_).end == reply_end::nothing) {
        status_ = frame_status::complete;
        return 0;
    }
    while (taken < bytes.size() && (status_ == frame_status::more || status_ == frame_status::complete_when_quiet)) {
        bytes_.push_back(bytes[taken++]);
        status_ = judge_byte();
    }
    return taken;
}

frame_status check_frame(reply_kind kind, std::span<const std::uint8_t> bytes) {
    reply_framer framer(kind);
    std::size_t taken = framer.feed(bytes);
    if (framer.status() == frame_status::complete && taken < bytes.size()) return frame_status::wrong;
    return framer.status();
}

std::optional<std::pair<int, int>> decode_version(std::span<const std::uint8_t> b) {
    if (!has_form(reply_kind::version, b)) return std::nullopt;
    return std::pair<int, int>{b[7], b[8]};
}

std::optional<int> decode_volume(std::span<const std::uint8_t> b) {
    if (!has_form(reply_kind::volume, b)) return std::nullopt;
    return b[7];
}

std::optional<int> decode_length(std::span<const std::uint8_t> b) {
    if (!has_form(reply_kind::length, b)) return std::nullopt;
    return b[0] << 8 | b[1];
}

std::optional<info_reply> decode_info(std::span<const std::uint8_t> b, bool terminated) {
    if (!has_form(terminated ? reply_kind::info2 : reply_kind::info, b) || b.size() < 18u + terminated)
        return std::nullopt;
    if (terminated && b.back() != 0) return std::nullopt;
    info_reply r;
    r.playing = b[7] & 1;
    r.paused = b[7] & 2;
    r.length_s = static_cast<std::int32_t>(be32(b, 8));
    r.position_s = static_cast<std::int32_t>(be32(b, 12));
    r.shuffle = b[16] != 0;
    r.repeat = b[17] != 0;
    r.title = text_of(b.subspan(18, b.size() - 18 - (terminated ? 1 : 0)));
    return r;
}

std::optional<details_reply> decode_details(std::span<const std::uint8_t> b) {
    if (!has_form(reply_kind::details, b)) return std::nullopt;
    return details_reply{static_cast<std::int32_t>(be32(b, 7)), static_cast<std::int32_t>(be32(b, 11)),
                         static_cast<std::int32_t>(be32(b, 15))};
}

std::optional<playlist_reply> decode_playlist(std::span<const std::uint8_t> b) {
    if (has_form(reply_kind::playlist, b) && b.size() == playlist_too_long_size &&
        std::all_of(b.begin() + 7, b.end(), [](std::uint8_t x) { return x == 0; })) {
        playlist_reply r;
        r.too_long = true;
        return r;
    }
    // The header, then the titles and four 0x00.
    if (!has_form(reply_kind::playlist, b) || b.size() < 13) return std::nullopt;
    for (std::size_t i = b.size() - 4; i < b.size(); ++i)
        if (b[i] != 0) return std::nullopt;
    playlist_reply r;
    r.playing_index = static_cast<std::uint16_t>(b[7] << 8 | b[8]);
    auto body = b.subspan(9, b.size() - 13);
    std::size_t start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == 0x0A) {
            r.titles.push_back(text_of(body.subspan(start, i - start)));
            start = i + 1;
        }
    }
    // Every title ends in a line feed; bytes after the last one are no title.
    if (start != body.size()) return std::nullopt;
    return r;
}

std::optional<std::vector<listing_entry>> decode_listing(std::span<const std::uint8_t> b) {
    if (!has_form(reply_kind::listing, b) || b.size() < 9 || b[b.size() - 2] != 0xFF || b.back() != 0)
        return std::nullopt;
    std::vector<listing_entry> out;
    // Indices of the directories whose list of children is in progress, innermost on top.
    std::stack<std::size_t> open;
    std::vector<std::size_t> last_child;  // per entry: index of its latest child, or npos
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t i = 7;
    const std::size_t end = b.size() - 2;
    while (i < end) {
        listing_entry e;
        e.code = b[i++];
        std::size_t name_start = i;
        while (i < end && b[i] != 0) ++i;
        if (i >= end) return std::nullopt;  // a name without its 0x00
        e.name = text_of(b.subspan(name_start, i - name_start));
        ++i;
        if (out.empty()) {
            e.full_path = e.name;
            out.push_back(std::move(e));
            last_child.push_back(none);
            continue;
        }
        const std::size_t current = out.size() - 1;
        const bool opens = out[current].kind() == 1 && (e.position() == 1 || e.position() == 2);
        if (opens) {
            open.push(current);
        } else {
            // The latest entry's subtree is done: close every list whose last member that was.
            while (!open.empty()) {
                std::size_t member = last_child[open.top()];
                int pos = out[member].position();
                if (pos != 2 && pos != 4) break;
                open.pop();
            }
        }
        if (open.empty()) return std::nullopt;  // more records than the tree has room for
        const std::size_t parent = open.top();
        e.depth = out[parent].depth + 1;
        e.full_path = join_path(out[parent].full_path, e.name);
        last_child[parent] = out.size();
        out.push_back(std::move(e));
        last_child.push_back(none);
    }
    return out;
}

std::optional<std::uint32_t> decode_file_info(std::span<const std::uint8_t> b) {
    if (!has_form(reply_kind::file_info, b)) return std::nullopt;
    return be32(b, 7);
}

std::string format_time(std::int32_t seconds) {
    if (seconds < 0) return std::to_string(seconds) + " s";
    // Appended rather than "0" + a temporary, on which GCC 12 -O3 warns falsely (-Wrestrict).
    auto two = [](std::int32_t v) {
        std::string out = v < 10 ? "0" : "";
        return out.append(std::to_string(v));
    };
    std::int32_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h) return std::to_string(h) + ":" + two(m) + ":" + two(s);
    return std::to_string(m) + ":" + two(s);
}

std::string now_playing_line(const info_reply& r) {
    std::string line = "[";
    line.append(state_text(r)).append("] ").append(format_time(r.position_s)).append(" / ");
    line.append(format_time(r.length_s)).append("  shuffle ").append(r.shuffle ? "on" : "off");
    line.append("  repeat ").append(r.repeat ? "on" : "off").append("  ").append(r.title);
    return line;
}

std::optional<std::string> describe_reply(reply_kind kind, std::span<const std::uint8_t> b, listing_style style) {
    return layout_of(kind).describe(b, style);
}

}  // namespace phone
