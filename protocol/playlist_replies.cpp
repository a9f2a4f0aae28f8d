#include <string>
#include <vector>

#include "host/core.h"
#include "protocol/ascii.h"
#include "protocol/message_buffer.h"
#include "protocol/playlist_limit.h"
#include "protocol/remote_protocol.h"

namespace pelorine {
namespace {

constexpr std::uint32_t playlist_initial_bytes = 131072;

/// Room taken at once for this many bytes per entry (a title of "Artist - Title" is about 35):
/// growing the buffer while the titles are appended would copy it again at each step. Pages not
/// written are not used.
constexpr std::uint64_t expected_entry_bytes = 64;

}  // namespace

void remote_protocol::send_playlist() {
    message_buffer buffer(playlist_initial_bytes);
    buffer.append_string("PLSTACK");
    const std::uint32_t size = player_.get_playlist_size();
    if (size > max_uploadable_entries) {
        host::console::error(playlist_too_long_line);
    } else {
        // No playing entry (0xFFFFFFFF) goes out as 0xFFFF, like any index, as its low 16 bits.
        const std::uint32_t playing = player_.get_playing_index();
        buffer.append_u16(byte_swap16(static_cast<std::uint16_t>(playing & 0xFFFF)));
        buffer.reserve(buffer.used() + std::uint64_t{size} * expected_entry_bytes + 4);
        std::string ascii;
        player_.for_each_playlist_title([&](std::string_view title) {
            ascii.clear();
            append_ascii(ascii, title);
            buffer.append_string(ascii);
        });
    }
    buffer.append_u32(0);
    send_reply(buffer);
    buffer.release();
}

}  // namespace pelorine
