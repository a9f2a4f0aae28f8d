/*
 * Turns a command word and its argument text into the bytes that go on the link. One constant
 * table ties each word and its four-letter code to an argument layout and a reply kind.
 * find_command() picks a row of it, and encode_command() writes the row's code and then the
 * argument in that row's layout, or explains why the text does not fit. The hex helpers stand
 * apart from the table and convert between typed bytes and printed ones. Nothing here changes
 * after start-up, so the functions need no order of calls.
 */
#include "tools/phone/phone_commands.h"

#include <array>
#include <cctype>
#include <charconv>
#include <limits>

namespace phone {
namespace {

using A = argument_kind;
using R = reply_kind;

// The array size must match the number of rows. Too many rows do not compile, but too few leave
// blank entries at the end, and an empty word would then match one of them in find_command(). The
// argument column selects the case in encode_command(), so a changed value there changes the bytes
// sent.
constexpr std::array<command_spec, 28> table{{
    {"check", "CHCK", A::none, R::check, "", "test the link; the PC answers Y"},
    {"version", "VERS", A::none, R::version, "", "the component's version bytes"},
    {"info", "INFO", A::none, R::info, "", "now playing: state, length, position, shuffle, repeat, title"},
    {"info2", "INF2", A::none, R::info2, "", "as info, in the form whose title ends with a 0x00 byte"},
    {"details", "DINF", A::none, R::details, "", "the playing track's bitrate and two further values"},
    {"finf", "FINF", A::optional_text, R::file_info, "[PATH]", "size of the playing file (PATH is sent, not used)"},
    {"getvolume", "GVOL", A::none, R::volume, "", "the volume level, 0 to 255"},
    {"volume", "VOLM", A::level, R::none, "LEVEL", "set the volume level, 0 (quietest) to 255 (full)"},
    {"play", "PLAY", A::text, R::none, "PATH", "play a file of the music folders (full path from list)"},
    {"add", "LADD", A::text, R::none, "PATH", "add a file of the music folders to the playlist"},
    {"start", "STRT", A::none, R::none, "", "resume when paused, else play"},
    {"pause", "PAUS", A::none, R::none, "", "pause or resume"},
    {"stop", "STOP", A::none, R::none, "", "stop playback"},
    {"fade", "FADE", A::none, R::none, "", "fade out and stop"},
    {"next", "NEXT", A::none, R::none, "", "next track (random in shuffle mode when the PC allows it)"},
    {"prev", "PREV", A::none, R::none, "", "previous track"},
    {"ffwd", "FFWD", A::none, R::none, "", "seek 5 seconds forward"},
    {"rwnd", "RWND", A::none, R::none, "", "seek 5 seconds back"},
    {"seek", "SEEK", A::seconds32, R::none, "SECONDS", "seek to a position in whole seconds"},
    {"sten", "STEN", A::none, R::none, "", "stop after the current track"},
    {"shuffle", "SHFL", A::on_off, R::none, "on|off", "switch the shuffle order on or off"},
    {"repeat", "REPT", A::on_off, R::none, "on|off", "switch the repeat order on or off"},
    {"plen", "PLEN", A::none, R::length, "", "number of entries of the playlist"},
    {"plst", "PLST", A::none, R::playlist, "", "the playlist's titles and the playing entry"},
    {"select", "SLCT", A::index16, R::none, "INDEX", "play playlist entry INDEX (0-based)"},
    {"clear", "RMAL", A::none, R::none, "", "empty the playlist"},
    {"list", "LIST", A::none, R::listing, "", "the music folders as a tree"},
    {"dlst", "DLST", A::text, R::listing, "PATH", "one directory of the music folders, one level deep"},
}};

// Comparing the sizes first keeps b[i] in range and stops a prefix such as "vol" from matching
// "volume".
bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter because std::tolower is undefined for negative values, which a plain char
    // can hold for bytes of 0x80 and above.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Accepts the text only when the whole of it is one decimal number. std::from_chars skips no
// leading blanks and takes no plus sign, and it takes a minus sign only for signed types, so "-1"
// fails for unsigned.
template <class T>
std::optional<T> parse_integer(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // For "12x" the parse succeeds with 12 but end stops at the x, so the second test refuses it.
    // A number too large for T is refused through ec.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Appends the lowest `bytes` bytes of value, highest first: 300 in two bytes gives 01 2C. Higher
// bits are dropped without notice, so callers check the range beforehand.
void put_be(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::span<const command_spec> commands() { return table; }

// The first matching row wins, so a new name must not equal the code of another row. The pointer
// leads into the static table and stays valid for the whole run.
const command_spec* find_command(std::string_view word) {
    for (const auto& c : table)
        if (same_word(word, c.name) || same_word(word, c.code)) return &c;
    return nullptr;
}

// Each case either appends its argument to the four code bytes and returns them, or sets error and
// returns nothing. On success error keeps whatever it held before.
std::optional<std::vector<std::uint8_t>> encode_command(const command_spec& command, std::string_view argument,
                                                        std::string& error) {
    std::vector<std::uint8_t> out(command.code.begin(), command.code.end());
    const std::string name(command.name);
    switch (command.argument) {
        case A::none:
            if (!argument.empty()) {
                error = name + " takes no argument";
                return std::nullopt;
            }
            return out;
        case A::level: {
            auto v = parse_integer<unsigned>(argument);
            if (!v || *v > 255) {
                error = name + " needs a level from 0 to 255, not \"" + std::string(argument) + "\"";
                return std::nullopt;
            }
            out.push_back(static_cast<std::uint8_t>(*v));
            return out;
        }
        // The words are tried before the number, so "ON" sends 1 and "2" sends 2. An empty
        // argument fails all three attempts and ends in the error.
        case A::on_off: {
            std::optional<unsigned> v;
            if (same_word(argument, "on"))
                v = 1;
            else if (same_word(argument, "off"))
                v = 0;
            else
                v = parse_integer<unsigned>(argument);
            if (!v || *v > 255) {
                error = name + " needs on or off (or a byte 0 to 255), not \"" + std::string(argument) + "\"";
                return std::nullopt;
            }
            out.push_back(static_cast<std::uint8_t>(*v));
            return out;
        }
        case A::index16: {
            auto v = parse_integer<unsigned>(argument);
            if (!v || *v > 65535) {
                error = name + " needs a playlist index from 0 to 65535, not \"" + std::string(argument) + "\"";
                return std::nullopt;
            }
            put_be(out, *v, 2);
            return out;
        }
        case A::seconds32: {
            auto v = parse_integer<std::int32_t>(argument);
            if (!v) {
                error = name + " needs whole seconds (a 32-bit integer), not \"" + std::string(argument) + "\"";
                return std::nullopt;
            }
            // Negative seconds are accepted. The cast keeps their two's complement pattern, so -1
            // goes out as FF FF FF FF and 90 as 00 00 00 5A.
            put_be(out, static_cast<std::uint32_t>(*v), 4);
            return out;
        }
        case A::text:
        case A::optional_text:
            // Only the required path is refused when empty. An optional one goes on and is sent as
            // the count 00 00 with no bytes after it.
            if (command.argument == A::text && argument.empty()) {
                error = name + " needs a path";
                return std::nullopt;
            }
            // The count field has 16 bits; without this test a path of 65536 bytes would be
            // announced as 0 bytes long.
            if (argument.size() > std::numeric_limits<std::uint16_t>::max()) {
                error = name + ": the path is longer than 65535 bytes";
                return std::nullopt;
            }
            // PLAY with "/a" becomes 50 4C 41 59 00 02 2F 61.
            put_be(out, static_cast<std::uint32_t>(argument.size()), 2);
            out.insert(out.end(), argument.begin(), argument.end());
            return out;
    }
    // Reached only when the argument field holds none of the enumerators, since each case above
    // returns.
    error = "unknown argument layout";
    return std::nullopt;
}

// Text that is empty or holds only separators gives an empty vector, not a failure.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == ',' || c == ':' || c == '\t') {
            ++i;
            continue;
        }
        // The prefix must be tested before the pair is decoded, because x is no hex digit and
        // "0x49" would be refused otherwise.
        if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            i += 2;
            continue;
        }
        if (i + 1 >= text.size()) return std::nullopt;
        // Both digits of a byte must touch: "4 9" fails because the blank is read as the second
        // digit.
        int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The blank goes before each byte except the first, so the text has none at its end.
        if (i) out.push_back(' ');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xF]);
    }
    return out;
}

}  // namespace phone
