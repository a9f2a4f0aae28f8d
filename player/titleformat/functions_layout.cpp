// Making text of a given shape: padding, numbers, repeats, bars and single characters. Every
// repeat stops at max_text_bytes, whatever count the script asks for.

#include <algorithm>
#include <charconv>
#include <optional>

#include "player/titleformat/functions.h"
#include "player/titleformat/text.h"

namespace pelorine::titleformat::detail {
namespace {

bool char_(const call_args& args, std::string& out) {
    arg_value n(args, 0);
    const std::int64_t code = n.number();
    // No NUL, surrogates or values past the code space: each would make the title unusable.
    if (code > 0 && code <= 0x10FFFF && host::is_scalar_value(static_cast<char32_t>(code)))
        append_utf8(out, static_cast<char32_t>(code));
    return false;
}

bool crlf(const call_args&, std::string& out) {
    out += "\r\n";
    return false;
}

bool tab(const call_args& args, std::string& out) {
    if (args.size() == 0) {
        out += '\t';
        return false;
    }
    arg_value n(args, 0);
    append_repeated(out, "\t", n.number());
    return false;
}

/// A width from the script, clamped so that arithmetic on it cannot overflow; nothing longer
/// than the text cap can be made anyway.
std::int64_t clamp_width(std::int64_t width) { return std::clamp<std::int64_t>(width, 0, max_text_bytes); }

/// digits, zero-padded so that sign and digits fill at least width characters.
void append_padded(std::string& out, bool negative, std::string_view digits, std::int64_t width) {
    width = clamp_width(width);
    if (negative) out += '-';
    append_repeated(out, "0", width - static_cast<std::int64_t>(digits.size()) - (negative ? 1 : 0));
    out += digits;
}

bool num(const call_args& args, std::string& out) {
    arg_value n(args, 0), width(args, 1);
    const std::int64_t v = n.number();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    const std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
    const bool negative = v < 0;
    append_padded(out, negative, digits.substr(negative ? 1 : 0), width.number());
    return n.truth();
}

bool hex(const call_args& args, std::string& out) {
    arg_value n(args, 0);
    const std::int64_t v = n.number();
    // The magnitude of the most negative value only fits unsigned.
    std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    char digits[16];
    std::size_t count = 0;
    do {
        digits[15 - count++] = "0123456789ABCDEF"[magnitude % 16];
        magnitude /= 16;
    } while (magnitude);
    std::int64_t width = 0;
    if (args.size() > 1) width = arg_value(args, 1).number();
    append_padded(out, v < 0, std::string_view(digits + 16 - count, count), width);
    return n.truth();
}

bool roman(const call_args& args, std::string& out) {
    arg_value n(args, 0);
    std::int64_t v = n.number();
    if (v < 1 || v > 3999) return n.truth();
    static constexpr struct {
        int value;
        const char* letters;
    } numerals[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
                    {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
    for (const auto& r : numerals)
        for (; v >= r.value; v -= r.value) out += r.letters;
    return n.truth();
}

/// The padding character: the first character of argument 2, a space when there is none.
std::string_view pad_unit(arg_value* c) {
    if (!c || c->text().empty()) return " ";
    return c->text().substr(0, decode_at(c->text(), 0).size);
}

enum class pad_side { right, left };

template <pad_side side, bool cut>
bool pad(const call_args& args, std::string& out) {
    arg_value s(args, 0), n(args, 1);
    std::optional<arg_value> c;
    if (args.size() > 2) c.emplace(args, 2);
    const std::int64_t width = clamp_width(n.number());
    std::string_view text = s.text();
    if (cut) text = text.substr(0, byte_offset(text, static_cast<std::size_t>(width)));
    const std::int64_t missing = width - static_cast<std::int64_t>(char_count(text));
    const std::string_view unit = pad_unit(c ? &*c : nullptr);
    if (side == pad_side::left) append_repeated(out, unit, missing);
    out += text;
    if (side == pad_side::right) append_repeated(out, unit, missing);
    return s.truth();
}

bool repeat(const call_args& args, std::string& out) {
    arg_value x(args, 0), n(args, 1);
    append_repeated(out, x.text(), n.number());
    return x.truth();
}

/// A bar of len units for pos within range: $progress puts the marker a at the position among b,
/// $progress2 fills with a up to the position and with b after it.
template <bool filled>
bool progress(const call_args& args, std::string& out) {
    arg_value pos(args, 0), range(args, 1), len(args, 2), a(args, 3), b(args, 4);
    const std::int64_t units = std::min<std::int64_t>(len.number(), max_text_bytes);
    if (units > 0) {
        const std::int64_t r = range.number();
        const std::int64_t p = std::clamp<std::int64_t>(pos.number(), 0, std::max<std::int64_t>(r, 0));
        __extension__ typedef __int128 wide;
        const std::int64_t done = r > 0 ? static_cast<std::int64_t>(static_cast<wide>(p) * units / r) : 0;
        if (filled) {
            append_repeated(out, a.text(), done);
            append_repeated(out, b.text(), units - done);
        } else {
            const std::int64_t marker = std::min(done, units - 1);
            append_repeated(out, b.text(), marker);
            if (out.size() < max_text_bytes) out += a.text();
            append_repeated(out, b.text(), units - 1 - marker);
        }
    }
    return pos.truth() || range.truth();
}

constexpr function_def table[] = {
    {"char", 1, 1, char_},
    {"crlf", 0, 0, crlf},
    {"hex", 1, 2, hex},
    {"num", 2, 2, num},
    {"pad", 2, 3, pad<pad_side::right, false>},
    {"pad_right", 2, 3, pad<pad_side::left, false>},
    {"padcut", 2, 3, pad<pad_side::right, true>},
    {"padcut_right", 2, 3, pad<pad_side::left, true>},
    {"progress", 5, 5, progress<false>},
    {"progress2", 5, 5, progress<true>},
    {"repeat", 2, 2, repeat},
    {"roman", 1, 1, roman},
    {"tab", 0, 1, tab},
};

}  // namespace

std::span<const function_def> layout_functions() { return table; }

}  // namespace pelorine::titleformat::detail
