#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pelorine {

class remote_protocol;

/// What follows a command's code on the link.
enum class argument_layout : std::uint8_t {
    none,
    /// One byte; the command is dropped when it does not arrive.
    u8,
    /// One byte preset to 0, so that a byte that does not arrive means "off".
    u8_zero_default,
    /// Unsigned 16-bit, big-endian; dropped when short.
    u16,
    /// Signed 32-bit, big-endian; dropped when short.
    i32,
    /// 16-bit big-endian length, then that many bytes of UTF-8 text.
    string,
};

/// A command's argument as read from the link: `number` for the integer layouts (an i32 keeps its
/// two's complement bits), `text` for the string layout.
struct command_argument {
    std::uint32_t number = 0;
    std::string text;
};

using command_handler = void (*)(remote_protocol& protocol, const command_argument& argument);

struct command_entry {
    std::uint32_t code;
    argument_layout layout;
    command_handler handler;
};

/// The code of a four-letter command: the first letter in the lowest 8 bits, as it arrives.
constexpr std::uint32_t command_code(const char (&letters)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(letters[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(letters[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(letters[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(letters[3])) << 24;
}

/// Every command the phone may send, one row each.
std::span<const command_entry> command_table();
/// The row of a code, or null for a code outside the table (codes are case-sensitive).
const command_entry* find_command(std::uint32_t code);

}  // namespace pelorine
