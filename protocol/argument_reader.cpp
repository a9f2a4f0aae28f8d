/*
 * Decodes the argument that follows a command on a connection, consuming bytes as the given layout
 * dictates. Numbers of fixed width go through read_big_endian and text through read_string. The
 * two fail differently: a short number yields nullopt, while a short string is logged and still
 * yields the text that arrived.
 */
#include "protocol/argument_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "host/core.h"
#include "link/connection.h"

namespace pelorine {
namespace {

constexpr const char* read_error_line = "Read error!";

/// Reads `width` bytes with one read; the value is assembled most significant byte first.
std::optional<std::uint32_t> read_big_endian(connection& link, std::uint32_t width) {
    // Four bytes fit the widest layout, i32; a larger width would overrun the buffer.
    std::uint8_t bytes[4] = {};
    if (link.read_following(bytes, width) != static_cast<std::int32_t>(width)) return std::nullopt;
    std::uint32_t value = 0;
    // Bytes 01 02 give 1, then 1 << 8 | 2 = 258.
    for (std::uint32_t i = 0; i < width; ++i) value = value << 8 | bytes[i];
    return value;
}

}  // namespace

std::string read_string(connection& link) {
    std::uint8_t length_bytes[2] = {0, 0};
    if (link.read_following(length_bytes, 2) != 2) host::console::error(read_error_line);
    const std::uint32_t length = static_cast<std::uint32_t>(length_bytes[0]) << 8 | length_bytes[1];

    // A zero length needs no read: nothing can arrive short.
    std::string body(length, '\0');
    std::uint32_t received = 0;
    if (length > 0) {
        const std::int32_t got = link.read_following(body.data(), length);
        // A negative count becomes 0, so the resize below can only shrink body.
        received = static_cast<std::uint32_t>(std::clamp<std::int32_t>(got, 0, static_cast<std::int32_t>(length)));
        if (received != length) host::console::error(read_error_line);
    }
    body.resize(received);
    // Text stops at the first NUL, but the bytes after it are already consumed.
    if (auto nul = body.find('\0'); nul != std::string::npos) body.resize(nul);
    return body;
}

std::optional<command_argument> read_argument(connection& link, argument_layout layout) {
    command_argument argument;
    switch (layout) {
        case argument_layout::none:
            break;
        case argument_layout::u8:
        case argument_layout::u16:
        case argument_layout::i32: {
            const std::uint32_t width = layout == argument_layout::u8 ? 1 : layout == argument_layout::u16 ? 2 : 4;
            auto value = read_big_endian(link, width);
            if (!value) return std::nullopt;
            argument.number = *value;
            break;
        }
        case argument_layout::u8_zero_default: {
            std::uint8_t byte = 0;
            // The count is ignored: if no byte is stored, the argument is 0 rather than nullopt.
            link.read_following(&byte, 1);
            argument.number = byte;
            break;
        }
        case argument_layout::string:
            argument.text = read_string(link);
            break;
    }
    return argument;
}

}  // namespace pelorine
