#pragma once

// The host's title-format engine: scripts such as "[%artist% - ]%title%" are compiled once into an
// immutable tree and then formatted against any number of items.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/services/file_info.h"

namespace pelorine::titleformat {

/// Longest text, in bytes, that any buffer of a run holds: longer results are cut at a character
/// boundary. Keeps scripts such as $repeat(x,999999999) from exhausting memory; real titles are
/// far shorter.
inline constexpr std::size_t max_text_bytes = 65536;
/// Deepest nesting of sections and calls that is kept; anything nested deeper formats as nothing.
/// Bounds the evaluator's recursion.
inline constexpr std::size_t max_nesting_depth = 128;

/// Playback state for the now-playing fields; absent for plain items.
struct playback_info {
    double position_seconds = 0;               // %playback_time%, %playback_time_seconds%
    double length_seconds = 0;                 // for %playback_time_remaining%
    bool playing = false;                      // %isplaying%
    bool paused = false;                       // %ispaused%
    std::optional<long> current_bitrate_kbps;  // %bitrate% of the playing item, when known
};

/// What one run formats. Everything is borrowed for the length of the run.
struct item_context {
    const host::file_info* info = nullptr;   // tags (meta), technical info ("codec", "bitrate",
                                             // "samplerate", "channels", ...), length; null: none
    std::string_view path;                   // native file path, no scheme ("/m/jazz/song.mp3")
    std::optional<std::uint64_t> file_size;  // %filesize%
    std::optional<std::size_t> list_index;   // 0-based position, for %list_index%
    std::optional<std::size_t> list_total;   // for %list_total%
    const playback_info* playback = nullptr;
};

namespace detail {
struct program;
}

/// A compiled script. Immutable: any number of threads may format with one script at once.
class script {
public:
    explicit script(std::unique_ptr<const detail::program> program);
    ~script();
    script(const script&) = delete;
    script& operator=(const script&) = delete;

    /// Formats into out (out is replaced). out must not be the storage item.path points into.
    void format(const item_context& item, std::string& out) const;
    std::string format(const item_context& item) const;
    /// Formats into out like format() and returns the script's truth (true when any field or
    /// function at its top level was true).
    bool evaluate(const item_context& item, std::string& out) const;

private:
    std::unique_ptr<const detail::program> program_;
};

/// Never fails on any text: malformed scripts still format (an unclosed call or
/// section is taken as closed at the end).
std::shared_ptr<const script> compile(std::string_view text);

}  // namespace pelorine::titleformat
