#include "tools/phone/phone_replies.h"

#include <stack>

namespace phone {
namespace {

std::size_t fixed_size(reply_kind kind) {
    switch (kind) {
        case reply_kind::check:
            return 1;
        case reply_kind::length:
            return 2;
        case reply_kind::volume:
            return 8;
        case reply_kind::version:
            return 9;
        case reply_kind::file_info:
            return 11;
        case reply_kind::details:
            return 19;
        default:
            return 0;
    }
}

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

}  // namespace

std::string_view ack_word(reply_kind kind) {
    switch (kind) {
        case reply_kind::check:
            return "Y";
        case reply_kind::version:
            return "VERSACK";
        case reply_kind::volume:
            return "GVOLACK";
        case reply_kind::info:
        case reply_kind::info2:
            return "INFOACK";
        case reply_kind::details:
            return "DINFACK";
        case reply_kind::playlist:
            return "PLSTACK";
        case reply_kind::listing:
            return "LISTACK";
        case reply_kind::file_info:
            return "FINFACK";
        case reply_kind::none:
        case reply_kind::length:
            return "";
    }
    return "";
}

frame_status reply_framer::judge_byte() {
    const std::size_t i = bytes_.size() - 1;
    const std::uint8_t b = bytes_[i];
    const std::string_view ack = ack_word(kind_);
    if (i < ack.size() && b != static_cast<std::uint8_t>(ack[i])) return frame_status::wrong;
    if (std::size_t n = fixed_size(kind_)) return bytes_.size() >= n ? frame_status::complete : frame_status::more;
    switch (kind_) {
        case reply_kind::info:
            return bytes_.size() >= 18 ? frame_status::complete_when_quiet : frame_status::more;
        case reply_kind::info2:
            return i >= 18 && b == 0 ? frame_status::complete : frame_status::more;
        case reply_kind::playlist:
            if (i < 9) return frame_status::more;
            zero_run_ = b == 0 ? zero_run_ + 1 : 0;
            return zero_run_ == 4 ? frame_status::complete : frame_status::more;
        case reply_kind::listing:
            if (i < 7) return frame_status::more;
            if (at_end_marker_) return b == 0 ? frame_status::complete : frame_status::wrong;
            if (in_name_) {
                if (b == 0) in_name_ = false;
            } else if (b == 0xFF) {
                at_end_marker_ = true;
            } else {
                in_name_ = true;
            }
            return frame_status::more;
        default:
            return frame_status::complete;
    }
}

std::size_t reply_framer::feed(std::span<const std::uint8_t> bytes) {
    std::size_t taken = 0;
    if (kind_ == reply_kind::none) {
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
    if (b.size() != 9 || !starts_with(b, "VERSACK")) return std::nullopt;
    return std::pair<int, int>{b[7], b[8]};
}

std::optional<int> decode_volume(std::span<const std::uint8_t> b) {
    if (b.size() != 8 || !starts_with(b, "GVOLACK")) return std::nullopt;
    return b[7];
}

std::optional<int> decode_length(std::span<const std::uint8_t> b) {
    if (b.size() != 2) return std::nullopt;
    return b[0] << 8 | b[1];
}

std::optional<info_reply> decode_info(std::span<const std::uint8_t> b, bool terminated) {
    if (b.size() < (terminated ? 19u : 18u) || !starts_with(b, "INFOACK")) return std::nullopt;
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
    if (b.size() != 19 || !starts_with(b, "DINFACK")) return std::nullopt;
    return details_reply{static_cast<std::int32_t>(be32(b, 7)), static_cast<std::int32_t>(be32(b, 11)),
                         static_cast<std::int32_t>(be32(b, 15))};
}

std::optional<playlist_reply> decode_playlist(std::span<const std::uint8_t> b) {
    if (b.size() < 13 || !starts_with(b, "PLSTACK")) return std::nullopt;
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
    if (b.size() < 9 || !starts_with(b, "LISTACK") || b[b.size() - 2] != 0xFF || b.back() != 0) return std::nullopt;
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
        e.full_path = out[parent].full_path.empty() ? e.name : out[parent].full_path + "\\" + e.name;
        last_child[parent] = out.size();
        out.push_back(std::move(e));
        last_child.push_back(none);
    }
    return out;
}

std::optional<std::uint32_t> decode_file_info(std::span<const std::uint8_t> b) {
    if (b.size() != 11 || !starts_with(b, "FINFACK")) return std::nullopt;
    return be32(b, 7);
}

std::string format_time(std::int32_t seconds) {
    if (seconds < 0) return std::to_string(seconds) + " s";
    auto two = [](std::int32_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    std::int32_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h) return std::to_string(h) + ":" + two(m) + ":" + two(s);
    return std::to_string(m) + ":" + two(s);
}

namespace {

std::string state_text(const info_reply& r) {
    if (r.paused) return "paused";
    if (r.playing) return "playing";
    return "stopped";
}

std::string describe_listing(const std::vector<listing_entry>& entries, listing_style style) {
    if (entries.empty()) return "(empty listing)\n";
    std::string out;
    for (const auto& e : entries) {
        const std::string mark = e.is_directory() ? "\\" : "";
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

}  // namespace

std::string now_playing_line(const info_reply& r) {
    return "[" + state_text(r) + "] " + format_time(r.position_s) + " / " + format_time(r.length_s) + "  shuffle " +
           (r.shuffle ? "on" : "off") + "  repeat " + (r.repeat ? "on" : "off") + "  " + r.title;
}

std::optional<std::string> describe_reply(reply_kind kind, std::span<const std::uint8_t> b, listing_style style) {
    switch (kind) {
        case reply_kind::none:
            return std::string();
        case reply_kind::check:
            if (b.size() != 1 || b[0] != 'Y') return std::nullopt;
            return std::string("link ok: Y\n");
        case reply_kind::version:
            if (auto v = decode_version(b))
                return "version: " + std::to_string(v->first) + "." + std::to_string(v->second) + "\n";
            return std::nullopt;
        case reply_kind::volume:
            if (auto v = decode_volume(b)) return "volume: " + std::to_string(*v) + "\n";
            return std::nullopt;
        case reply_kind::length:
            if (auto v = decode_length(b)) return "playlist length: " + std::to_string(*v) + "\n";
            return std::nullopt;
        case reply_kind::info:
        case reply_kind::info2:
            if (auto r = decode_info(b, kind == reply_kind::info2))
                return "state: " + state_text(*r) + "\nlength: " + format_time(r->length_s) +
                       "\nposition: " + format_time(r->position_s) + "\nshuffle: " + (r->shuffle ? "on" : "off") +
                       "\nrepeat: " + (r->repeat ? "on" : "off") + "\ntitle: " + r->title + "\n";
            return std::nullopt;
        case reply_kind::details:
            if (auto r = decode_details(b))
                return "bitrate: " + std::to_string(r->bitrate) + " kbps\ndetail 2: " + std::to_string(r->detail_2) +
                       "\ndetail 3: " + std::to_string(r->detail_3) + "\n";
            return std::nullopt;
        case reply_kind::playlist:
            if (auto r = decode_playlist(b)) {
                std::string out = "playing: " + std::to_string(r->playing_index) + "\n";
                if (r->titles.empty()) out += "(empty playlist)\n";
                for (std::size_t i = 0; i < r->titles.size(); ++i)
                    out += std::string(i == r->playing_index ? "* " : "  ") + std::to_string(i) + "  " + r->titles[i] +
                           "\n";
                return out;
            }
            return std::nullopt;
        case reply_kind::listing:
            if (auto r = decode_listing(b)) return describe_listing(*r, style);
            return std::nullopt;
        case reply_kind::file_info:
            if (auto v = decode_file_info(b)) return "size: " + std::to_string(*v) + " bytes\n";
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace phone
