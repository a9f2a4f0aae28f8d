#include <limits>
#include <mutex>

#include "protocol/message_buffer.h"
#include "protocol/remote_protocol.h"

namespace pelorine {
namespace {

/// ACK word, state byte, length, position, shuffle and repeat: what precedes the title.
constexpr std::uint32_t info_fixed_bytes = 18;

struct song_info {
    std::uint8_t state = 0;
    std::int32_t length = 0;
    std::int32_t position = 0;
    std::uint8_t shuffle = 0;
    std::uint8_t repeat = 0;
    std::string title;
};

/// Asks the player in the order the fields go out; is_shuffle is asked only here and also
/// refreshes the shuffle state that "NEXT" consults.
song_info ask_song_info(control& player) {
    song_info info;
    if (player.is_playing()) info.state |= 0x01;
    if (player.is_paused()) info.state |= 0x02;
    info.length = player.get_length();
    info.position = player.get_position();
    info.shuffle = player.is_shuffle() ? 1 : 0;
    info.repeat = player.is_repeat() ? 1 : 0;
    player.get_now_playing_title(info.title);
    return info;
}

std::uint32_t info_capacity(std::size_t title_bytes) {
    constexpr std::size_t limit = std::numeric_limits<std::uint32_t>::max() - info_fixed_bytes;
    return info_fixed_bytes + static_cast<std::uint32_t>(title_bytes > limit ? limit : title_bytes);
}

void build_song_info(const song_info& info, message_buffer& buffer) {
    buffer.append_string("INFOACK");
    buffer.append_u8(info.state);
    buffer.append_u32(byte_swap32(static_cast<std::uint32_t>(info.length)));
    buffer.append_u32(byte_swap32(static_cast<std::uint32_t>(info.position)));
    buffer.append_u8(info.shuffle);
    buffer.append_u8(info.repeat);
    buffer.append_string(info.title);
}

}  // namespace

void remote_protocol::send_song_info() {
    const song_info info = ask_song_info(player_);
    message_buffer buffer(info_capacity(info.title.size()));
    build_song_info(info, buffer);
    send_reply(buffer);
    buffer.release();
}

void remote_protocol::send_song_info2() {
    const song_info info = ask_song_info(player_);
    message_buffer buffer(info_capacity(info.title.size()));
    build_song_info(info, buffer);
    const std::uint8_t end_of_title = 0x00;
    {
        // One hold for both writes, so that no other reply lands between the title and its end.
        std::lock_guard lock(link_mutex_);
        link_->send({buffer.data(), buffer.used()});
        link_->write(&end_of_title, 1);
    }
    buffer.release();
}

void remote_protocol::send_detailed_info() {
    const std::int32_t bitrate = player_.get_bitrate();
    const std::int32_t detail_2 = player_.get_detail_2();
    const std::int32_t detail_3 = player_.get_detail_3();
    message_buffer buffer(19);
    buffer.append_string("DINFACK");
    buffer.append_u32(byte_swap32(static_cast<std::uint32_t>(bitrate)));
    buffer.append_u32(byte_swap32(static_cast<std::uint32_t>(detail_2)));
    buffer.append_u32(byte_swap32(static_cast<std::uint32_t>(detail_3)));
    send_reply(buffer);
    buffer.release();
}

}  // namespace pelorine
