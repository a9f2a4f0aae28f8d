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

/// Room for the titles and the terminator, taken before the appends (a title in ASCII is never
/// longer than in UTF-8).
void reserve_for(message_buffer& buffer, const std::vector<std::string>& titles) {
    std::uint64_t needed = buffer.used() + std::uint64_t{4};
    for (const auto& t : titles) needed += t.size();
    buffer.reserve(needed);
}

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
        const std::vector<std::string> titles = player_.get_playlist_titles();
        reserve_for(buffer, titles);
        std::string ascii;
        for (const std::string& title : titles) {
            ascii.clear();
            append_ascii(ascii, title);
            buffer.append_string(ascii);
        }
    }
    buffer.append_u32(0);
    send_reply(buffer);
    buffer.release();
}

}  // namespace pelorine
