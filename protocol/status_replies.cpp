/*
 * Builds the short status replies: version, volume and playlist length. The first two put a
 * seven-letter word before their values in a message_buffer, while the length goes out as two bare
 * bytes.
 */
#include "host/core.h"
#include "protocol/message_buffer.h"
#include "protocol/playlist_limit.h"
#include "protocol/remote_protocol.h"

namespace pelorine {
namespace {

constexpr std::uint8_t version_major = 1;
constexpr std::uint8_t version_minor = 73;

}  // namespace

void remote_protocol::send_version() {
    // Exactly 7 letters and 2 version bytes, so the buffer never has to grow.
    message_buffer buffer(9);
    buffer.append_string("VERSACK");
    buffer.append_u8(version_major);
    buffer.append_u8(version_minor);
    send_reply(buffer);
    buffer.release();
}

void remote_protocol::send_volume() {
    const std::uint8_t level = player_.get_volume();
    message_buffer buffer(8);
    buffer.append_string("GVOLACK");
    buffer.append_u8(level);
    send_reply(buffer);
    buffer.release();
}

void remote_protocol::send_playlist_length() {
    const std::uint32_t size = player_.get_playlist_size();
    // Saturated rather than wrapped: a wrapped count would show the phone a short, wrong playlist.
    std::uint32_t count = size;
    if (size > max_uploadable_entries) {
        host::console::error(playlist_too_long_line);
        count = max_uploadable_entries;
    }
    // High byte first by hand, so no swap is needed: 300 goes out as 0x01, 0x2C, and 70000, held
    // at 65535, as 0xFF, 0xFF.
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
    write_reply(bytes, 2);
}

}  // namespace pelorine
