#pragma once

// The phone's side of the reply frame: where each reply ends (replies carry no length), and what
// its fields say.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/phone/phone_commands.h"

namespace phone {

/// Where a reply stands after the bytes received so far.
enum class frame_status : std::uint8_t {
    /// Not complete; more bytes are due.
    more,
    /// Complete if nothing more arrives: the title of "INFOACK" runs to the end of the reply.
    complete_when_quiet,
    complete,
    /// Not the reply that was asked for (wrong ACK word, a "CHCK" answer other than "Y").
    wrong,
};

/// Follows one reply as its bytes arrive and tells where it ends. Bytes beyond the end are not
/// taken, so that a reader can keep them for the next reply.
class reply_framer {
public:
    explicit reply_framer(reply_kind kind) : kind_(kind) {}

    /// Takes bytes of the reply; returns how many of them belong to it (all of them until the
    /// reply is complete or wrong).
    std::size_t feed(std::span<const std::uint8_t> bytes);
    frame_status status() const { return status_; }
    /// The bytes taken so far.
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    reply_kind kind() const { return kind_; }

private:
    frame_status judge_byte();

    reply_kind kind_;
    std::vector<std::uint8_t> bytes_;
    frame_status status_ = frame_status::more;
    /// Listings: inside a record's name, or past the 0xFF of the end marker.
    bool in_name_ = false;
    bool at_end_marker_ = false;
    /// Playlists: 0x00 bytes in a row at the end of what arrived.
    std::size_t zero_run_ = 0;
};

/// Judges a whole byte string at once (for tests and for replies read in one piece).
frame_status check_frame(reply_kind kind, std::span<const std::uint8_t> bytes);

/// The ACK word a reply begins with; empty for replies without one.
std::string_view ack_word(reply_kind kind);

struct info_reply {
    bool playing = false;
    bool paused = false;
    std::int32_t length_s = 0;
    std::int32_t position_s = 0;
    bool shuffle = false;
    bool repeat = false;
    std::string title;
};

struct details_reply {
    std::int32_t bitrate = 0;
    std::int32_t detail_2 = 0;
    std::int32_t detail_3 = 0;
};

/// The playing index of a playlist reply when no entry of it plays.
inline constexpr std::uint16_t no_playing_index = 0xFFFF;

/// The size of the PC's answer for a playlist of more than 65,535 entries: "PLSTACK" and four
/// 0x00, with no index and no titles.
inline constexpr std::size_t playlist_too_long_size = 11;

struct playlist_reply {
    /// 0-based, or no_playing_index.
    std::uint16_t playing_index = 0;
    /// Titles without their line feeds.
    std::vector<std::string> titles;
    /// The playlist has more than 65,535 entries: the PC sent no index and no titles.
    bool too_long = false;
};

/// One record of a listing, in the order received, with where it stands in the tree.
struct listing_entry {
    std::uint8_t code = 0;
    std::string name;
    /// 0 for the root.
    std::size_t depth = 0;
    /// The names from the root down, joined with backslashes; a root with an empty name is no part
    /// of it. This is the path the phone sends back with play, add and dlst.
    std::string full_path;

    int kind() const { return code & 0x0F; }
    int position() const { return code >> 4; }
    bool is_directory() const { return kind() == 1 || kind() == 3; }
};

// Decoders of complete replies; nothing when the bytes do not have the reply's form.
std::optional<std::pair<int, int>> decode_version(std::span<const std::uint8_t> bytes);
std::optional<int> decode_volume(std::span<const std::uint8_t> bytes);
std::optional<int> decode_length(std::span<const std::uint8_t> bytes);
std::optional<info_reply> decode_info(std::span<const std::uint8_t> bytes, bool terminated);
std::optional<details_reply> decode_details(std::span<const std::uint8_t> bytes);
std::optional<playlist_reply> decode_playlist(std::span<const std::uint8_t> bytes);
/// The records of a listing in pre-order, each with its depth worked out from the position codes.
/// Nothing when the records do not form a tree.
std::optional<std::vector<listing_entry>> decode_listing(std::span<const std::uint8_t> bytes);
std::optional<std::uint32_t> decode_file_info(std::span<const std::uint8_t> bytes);

/// "4:05", "1:02:03"; negative values as plain seconds.
std::string format_time(std::int32_t seconds);

/// How listings are shown.
enum class listing_style : std::uint8_t {
    /// Names indented by depth, directories ending in a backslash.
    tree,
    /// The full path of every entry, one a line, directories ending in a backslash.
    paths,
};

/// The readable text of a complete reply (several lines for some, each ending in a line feed).
/// Nothing when the bytes do not have the reply's form.
std::optional<std::string> describe_reply(reply_kind kind, std::span<const std::uint8_t> bytes,
                                          listing_style style = listing_style::tree);

/// One line for the now-playing screen: "[playing] 1:01 / 4:05  shuffle off  repeat on  a - b".
std::string now_playing_line(const info_reply& info);

}  // namespace phone
