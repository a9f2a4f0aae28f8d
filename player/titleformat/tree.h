#pragma once

// The compiled form of a script: sequences of pieces, each a literal text, a field, a section or a
// function call. Built once by the parser and never changed afterwards.

#include <cstdint>
#include <string>
#include <vector>

namespace pelorine::titleformat::detail {

struct function_def;

/// The fields that are computed rather than read as a tag of the same name.
enum class field_id : std::uint8_t {
    tag,   // any other name: the tag of that name
    info,  // %__name%: the technical field of that name
    artist,
    album_artist,
    track_artist,
    title,
    album,
    tracknumber,
    track_number,
    discnumber,
    codec,
    bitrate,
    samplerate,
    channels,
    filesize,
    length,
    length_seconds,
    path,
    filename,
    filename_ext,
    directoryname,
    playback_time,
    playback_time_seconds,
    playback_time_remaining,
    list_index,
    list_total,
    isplaying,
    ispaused,
};

enum class piece_kind : std::uint8_t { text, field, section, call };

struct piece;
using sequence = std::vector<piece>;

struct piece {
    piece_kind kind = piece_kind::text;
    field_id field = field_id::tag;
    const function_def* function = nullptr;  // for a call; points into a static table
    std::string text;                        // text: the literal; field: tag or info name
    std::vector<sequence> parts;             // section: its inside; call: its arguments
};

struct program {
    sequence root;
};

}  // namespace pelorine::titleformat::detail
