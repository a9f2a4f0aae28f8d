/*
 * Maps field names to ids and formats the value behind an id for the current item. resolve_field
 * stores the id in the piece, plus the lower-case name for tags and technical fields; eval_value
 * later switches on that id and reads the item, its file_info or its playback state. The append
 * helpers write at the end of out and answer missing, empty or present, and they add text only
 * when they answer present. That lets a caller try one source after another without undoing
 * anything. eval_field turns the final state into the "?" and the truth of the field.
 */
#include "player/titleformat/fields.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <span>

#include "player/titleformat/text.h"

namespace pelorine::titleformat::detail {
namespace {

// Names are kept in lower case because resolve_field lowers the script's spelling before it
// searches.
struct field_name {
    std::string_view name;
    field_id id;
};

// Sorted by name.
constexpr field_name computed_fields[] = {
    {"album", field_id::album},
    {"album artist", field_id::album_artist},
    {"artist", field_id::artist},
    {"bitrate", field_id::bitrate},
    {"channels", field_id::channels},
    {"codec", field_id::codec},
    {"directoryname", field_id::directoryname},
    {"discnumber", field_id::discnumber},
    {"filename", field_id::filename},
    {"filename_ext", field_id::filename_ext},
    {"filesize", field_id::filesize},
    {"ispaused", field_id::ispaused},
    {"isplaying", field_id::isplaying},
    {"length", field_id::length},
    {"length_seconds", field_id::length_seconds},
    {"list_index", field_id::list_index},
    {"list_total", field_id::list_total},
    {"path", field_id::path},
    {"playback_time", field_id::playback_time},
    {"playback_time_remaining", field_id::playback_time_remaining},
    {"playback_time_seconds", field_id::playback_time_seconds},
    {"samplerate", field_id::samplerate},
    {"title", field_id::title},
    {"track artist", field_id::track_artist},
    {"track number", field_id::track_number},
    {"tracknumber", field_id::tracknumber},
};

// A binary search, so the table must stay in byte order: a space sorts before an underscore and
// both before letters, and a name comes before its own extensions ("filename", "filename_ext"). A
// row out of place may not be found, and its name would then be read as a plain tag.
const field_name* find_computed(std::string_view lower_name) {
    const auto it = std::lower_bound(std::begin(computed_fields), std::end(computed_fields), lower_name,
                                     [](const field_name& f, std::string_view n) { return f.name < n; });
    // lower_bound stops at the first row that is not less than the name, so an unknown name still
    // lands somewhere: "disc" lands on "discnumber" and is turned down by the comparison.
    return it != std::end(computed_fields) && it->name == lower_name ? it : nullptr;
}

// "albumartist" is how several tag formats spell the album artist.
constexpr std::string_view artist_chain[] = {"artist", "album artist", "albumartist", "composer", "performer"};
// The same five tags as artist_chain with the album artist spellings first. An item that has only
// an artist tag therefore gives the same text for both chains.
constexpr std::string_view album_artist_chain[] = {"album artist", "albumartist", "artist", "composer", "performer"};
constexpr std::string_view album_chain[] = {"album", "venue"};
constexpr std::string_view discnumber_chain[] = {"discnumber", "disc"};

/// The first of the tags that is present; empty when one exists but all are empty.
value_state append_first_tag(const host::file_info* info, std::span<const std::string_view> names, std::string& out) {
    // An empty tag is remembered but does not end the search: with an empty "artist" and a filled
    // "composer", the composer is used.
    value_state best = value_state::missing;
    for (std::string_view name : names) {
        const value_state s = append_tag(info, name, out);
        if (s == value_state::present) return s;
        if (s == value_state::empty) best = s;
    }
    return best;
}

/// Appends a derived text; an empty one counts as missing.
value_state append_text(std::string_view text, std::string& out) {
    if (text.empty()) return value_state::missing;
    out += text;
    return value_state::present;
}

// Seconds count as present whatever their value, so a clock standing at 0 is still true.
value_state append_seconds(std::int64_t seconds, bool as_duration, std::string& out) {
    if (as_duration)
        append_duration(out, seconds);
    else
        append_number(out, seconds);
    return value_state::present;
}

// Writing the test as !(x > 0) also turns away a NaN, which x <= 0 would let through to the
// rounding.
value_state append_length(const host::file_info* info, bool as_duration, std::string& out) {
    if (!info || !(info->get_length() > 0)) return value_state::missing;
    return append_seconds(whole_seconds(info->get_length(), rounding::nearest), as_duration, out);
}

// The stored index counts from 0 and the shown one from 1, zero-padded to the width of the total.
// Index 6 of 120 gives "7", one digit against three, so two zeros go in front: "007". Without a
// total there is no padding.
value_state append_list_index(const item_context& item, std::string& out) {
    if (!item.list_index) return value_state::missing;
    const std::size_t mark = out.size();
    // The sum is made in 64 bits, so a narrower index type cannot wrap to 0 at its own maximum.
    append_unsigned(out, std::uint64_t{*item.list_index} + 1);
    if (item.list_total) {
        // A count of up to 64 bits has at most 20 digits, so the buffer suffices and the error
        // code of to_chars needs no look.
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, *item.list_total);
        const auto total_digits = static_cast<std::size_t>(r.ptr - buf);
        const std::size_t digits = out.size() - mark;
        // The test also keeps the unsigned subtraction from wrapping when the index has more
        // digits than the total. Inserting at mark leaves the text of earlier pieces alone.
        if (digits < total_digits) out.insert(mark, total_digits - digits, '0');
    }
    return value_state::present;
}

// Appends the value and reports its state, leaving the "?" to eval_field. p.text is read only for
// tag and info; the other ids say everything by themselves.
value_state eval_value(const piece& p, eval_context& ctx, std::string& out) {
    const item_context& item = ctx.item;
    const host::file_info* info = item.info;
    const playback_info* playback = item.playback;
    switch (p.field) {
        case field_id::tag:
            return append_tag(info, p.text, out);
        case field_id::info: {
            // %__name% is $info(name), which gives "" rather than "?" for a missing field.
            const value_state s = append_info(info, p.text, out);
            return s == value_state::missing ? value_state::empty : s;
        }
        case field_id::artist:
            return append_first_tag(info, artist_chain, out);
        case field_id::album_artist:
            return append_first_tag(info, album_artist_chain, out);
        // Gives text only when the track's artist differs from the album artist. Both are built in
        // scratch buffers because they must be compared before anything reaches out.
        case field_id::track_artist: {
            scratch artist(ctx), album_artist(ctx);
            // Having no artist counts as empty rather than missing, so no "?" appears.
            if (append_first_tag(info, artist_chain, artist.str()) != value_state::present) return value_state::empty;
            // The state needs no check: both chains hold the same tags, so one that was present
            // for the artist is found here too.
            append_first_tag(info, album_artist_chain, album_artist.str());
            if (artist.str() == album_artist.str()) return value_state::empty;
            out += artist.str();
            return value_state::present;
        }
        case field_id::title: {
            const value_state s = append_tag(info, "title", out);
            if (s == value_state::present) return s;
            // The file name without its extension stands in for the title. When that is empty as
            // well, the state of the tag decides: an empty title stays "", an absent one becomes
            // "?".
            return append_text(stem_of(file_name_of(item.path)), out) == value_state::present ? value_state::present
                                                                                              : s;
        }
        case field_id::album:
            return append_first_tag(info, album_chain, out);
        case field_id::tracknumber: {
            const std::size_t mark = out.size();
            const value_state s = append_tag(info, "tracknumber", out);
            // Length and digit are measured from mark because out may already hold other text.
            // Only a lone digit is padded: "7" becomes "07", while "12" and "7/12" stay as they
            // are.
            if (s == value_state::present && out.size() - mark == 1 && out[mark] >= '0' && out[mark] <= '9')
                out.insert(mark, 1, '0');
            return s;
        }
        case field_id::track_number:
            return append_tag(info, "tracknumber", out);
        case field_id::discnumber:
            return append_first_tag(info, discnumber_chain, out);
        // An empty codec value falls through to the extension just as a missing one does. Unlike
        // for the title, that state is not kept, so without an extension the result is missing.
        case field_id::codec: {
            const value_state s = append_info(info, "codec", out);
            if (s == value_state::present) return s;
            return append_text(extension_of(file_name_of(item.path)), out);
        }
        // The bitrate of the moment wins while playback reports one; otherwise the item's own
        // technical field is used.
        case field_id::bitrate:
            if (playback && playback->current_bitrate_kbps) {
                append_number(out, *playback->current_bitrate_kbps);
                return value_state::present;
            }
            return append_info(info, "bitrate", out);
        case field_id::samplerate:
            return append_info(info, "samplerate", out);
        case field_id::channels:
            return append_channels(info, out);
        case field_id::filesize:
            // Tests whether a size is known, not whether it is zero: an empty file prints "0" and
            // is true.
            if (!item.file_size) return value_state::missing;
            append_unsigned(out, *item.file_size);
            return value_state::present;
        case field_id::length:
            return append_length(info, true, out);
        case field_id::length_seconds:
            return append_length(info, false, out);
        case field_id::path:
            return append_text(item.path, out);
        case field_id::filename:
            return append_text(stem_of(file_name_of(item.path)), out);
        case field_id::filename_ext:
            return append_text(file_name_of(item.path), out);
        case field_id::directoryname:
            return append_text(file_name_of(parent_of(item.path)), out);
        // A running clock shows the seconds that have fully passed, and a countdown the seconds
        // that have begun, so elapsed and remaining add up to the length.
        case field_id::playback_time:
        case field_id::playback_time_seconds:
            if (!playback) return value_state::missing;
            return append_seconds(whole_seconds(playback->position_seconds, rounding::down),
                                  p.field == field_id::playback_time, out);
        // With a length of 200 and a position of 61.5, the clock shows 61 and the 138.5 left
        // rounds up to 139, together 200.
        case field_id::playback_time_remaining:
            if (!playback) return value_state::missing;
            return append_seconds(whole_seconds(playback->length_seconds - playback->position_seconds, rounding::up),
                                  true, out);
        case field_id::list_index:
            return append_list_index(item, out);
        case field_id::list_total:
            if (!item.list_total) return value_state::missing;
            append_unsigned(out, *item.list_total);
            return value_state::present;
        // Off is empty rather than missing, even with no playback information at all, so the field
        // prints nothing instead of "?".
        case field_id::isplaying:
        case field_id::ispaused: {
            const bool on = playback && (p.field == field_id::isplaying ? playback->playing : playback->paused);
            if (!on) return value_state::empty;
            out += '1';
            return value_state::present;
        }
    }
    // Each case above returns, so only an id without a case gets here.
    return value_state::missing;
}

}  // namespace

// The order of the tests decides the meaning: two underscores first, then the exact name, then the
// name without one underscore, and last a plain tag. "_PATH" is lowered to "_path", found as
// "path" and stored as field_id::path; "Mood" becomes the tag "mood". No name is refused, so a
// misspelt one shows up only as a missing tag when the script runs.
void resolve_field(std::string_view name, piece& p) {
    p.kind = piece_kind::field;
    std::string lower(name);
    ascii_lower(lower);
    if (lower.starts_with("__")) {
        p.field = field_id::info;
        p.text = lower.substr(2);
        return;
    }
    const field_name* f = find_computed(lower);
    // Old spellings of the computed fields begin with an underscore (%_path%, %_length%).
    if (!f && lower.starts_with('_')) f = find_computed(std::string_view(lower).substr(1));
    if (f) {
        p.field = f->id;
        return;
    }
    p.field = field_id::tag;
    p.text = std::move(lower);
}

// Empty and missing are both false and differ only in the "?".
bool eval_field(const piece& p, eval_context& ctx, std::string& out) {
    const value_state s = eval_value(p, ctx, out);
    if (s == value_state::missing) out += '?';
    return s == value_state::present;
}

// A null info or an unknown tag is missing; a tag whose values are all empty, or that has none, is
// empty.
value_state append_tag(const host::file_info* info, std::string_view name, std::string& out, std::string_view sep) {
    const std::vector<std::string>* values = info ? info->meta_get(name) : nullptr;
    if (!values) return value_state::missing;
    bool first = true;
    for (const std::string& v : *values) {
        // Skipped before the separator is written, so "a", "", "b" gives "a, b" without a doubled
        // separator.
        if (v.empty()) continue;
        if (!first) out += sep;
        out += v;
        first = false;
    }
    return first ? value_state::empty : value_state::present;
}

// A null pointer means the field does not exist, while a pointer to "" means it exists without a
// value.
value_state append_info(const host::file_info* info, std::string_view name, std::string& out) {
    const char* value = info ? info->info_get(name) : nullptr;
    if (!value) return value_state::missing;
    if (!*value) return value_state::empty;
    out += value;
    return value_state::present;
}

value_state append_channels(const host::file_info* info, std::string& out) {
    const char* value = info ? info->info_get("channels") : nullptr;
    if (!value) return value_state::missing;
    const std::string_view text(value);
    // Must come before the digit test, because all_of holds for an empty range.
    if (text.empty()) return value_state::empty;
    // At most nine digits are read as a number; a longer run of digits leaves n at 0 and is copied
    // unchanged.
    const bool plain_count =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) && text.size() < 10;
    const std::int64_t n = plain_count ? to_number(text) : 0;
    if (n == 1)
        out += "mono";
    else if (n == 2)
        out += "stereo";
    else if (n > 2) {
        // Three or more channels print as a count, so "6" gives "6ch".
        append_number(out, n);
        out += "ch";
    } else {
        // Not a count ("0", "5.1"): shown as the decoder reported it.
        out += text;
    }
    return value_state::present;
}

}  // namespace pelorine::titleformat::detail
