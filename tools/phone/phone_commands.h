#pragma once

// The phone's side of the command frame: the 28 commands by name, and the bytes each one puts on
// the link. Shared by pelorine-phone and by the tests that play the phone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace phone {

/// What follows the four code bytes.
enum class argument_kind : std::uint8_t {
    none,
    /// A level byte, 0 to 255 ("VOLM").
    level,
    /// "on" sends 1, "off" sends 0; a number 0 to 255 is sent as it is ("SHFL", "REPT").
    on_off,
    /// Unsigned 16-bit big-endian ("SLCT").
    index16,
    /// Signed 32-bit big-endian seconds ("SEEK").
    seconds32,
    /// 16-bit big-endian byte count, then the UTF-8 bytes ("PLAY", "LADD", "DLST").
    text,
    /// As text, but the argument may be left out and is then sent empty ("FINF").
    optional_text,
};

/// How the PC answers, which is also how the phone knows where a reply ends.
enum class reply_kind : std::uint8_t {
    none,
    check,      ///< the one byte "Y"
    version,    ///< "VERSACK" and two bytes
    volume,     ///< "GVOLACK" and one byte
    length,     ///< two bytes, no ACK word
    info,       ///< "INFOACK" ... title running to the end of the reply (ends when the link goes quiet)
    info2,      ///< the same with a 0x00 after the title
    details,    ///< "DINFACK" and three 32-bit values
    playlist,   ///< "PLSTACK", index, titles, four 0x00
    listing,    ///< "LISTACK", node records, 0xFF 0x00
    file_info,  ///< "FINFACK" and a 32-bit size
};

struct command_spec {
    /// The word typed on the command line ("volume").
    std::string_view name;
    /// The four code letters ("VOLM"); also accepted as a name, in any letter case.
    std::string_view code;
    argument_kind argument;
    reply_kind reply;
    /// Argument placeholder and one line of help.
    std::string_view usage;
    std::string_view help;
};

/// Every command, in the order --help lists them.
std::span<const command_spec> commands();
/// The command a word names: its name or its code, in any letter case. Null when none.
const command_spec* find_command(std::string_view word);

/// The bytes of one command with its argument. `argument` is the text the user gave (empty when
/// none). Fills `error` and gives nothing when the argument does not fit the command.
std::optional<std::vector<std::uint8_t>> encode_command(const command_spec& command, std::string_view argument,
                                                        std::string& error);

/// Bytes typed as hex ("49 4E 46 4F", "494e464f", "0x49,0x4e"); nothing when a pair is not hex.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text);
/// "49 4E 46 4F".
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace phone
