/*
 * Walks UTF-8 text one character at a time through decode_at and builds counting, comparison and
 * display width on that walk; the rest converts numbers and times to text and splits paths. Sizes
 * and offsets into strings are bytes, while character counts treat an invalid byte as one
 * character. The case and class functions answer ASCII directly and ask a lazily created locale
 * for the rest, which is the one piece of state shared between calls.
 */
#include "player/titleformat/text.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include "player/titleformat/titleformat.h"

namespace pelorine::titleformat::detail {
namespace {

/// Unicode case and class tables, whatever locale the process runs in. The C.UTF-8 locale is
/// built into the C library; without it only ASCII letters change case.
class unicode_ctype {
public:
    // newlocale returns a null handle when the locale cannot be had. The object keeps that null,
    // so users of get() have to test for it.
    unicode_ctype() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {}
    ~unicode_ctype() {
        if (locale_) freelocale(locale_);
    }
    unicode_ctype(const unicode_ctype&) = delete;
    unicode_ctype& operator=(const unicode_ctype&) = delete;

    locale_t get() const noexcept { return locale_; }

private:
    locale_t locale_;
};

// The static is built once, on the first call, even when several threads arrive together; a failed
// creation is remembered too and not tried again.
locale_t ctype_locale() noexcept {
    static const unicode_ctype ctype;
    return ctype.get();
}

struct code_range {
    char32_t first, last;
};

// Wide and fullwidth blocks: Hangul Jamo, CJK radicals to CJK symbols, kana to CJK compatibility,
// CJK ideographs, Yi, Hangul syllables, compatibility ideographs, vertical and small forms,
// fullwidth forms, emoji, and the supplementary ideograph planes.
constexpr code_range wide_ranges[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xA960, 0xA97F}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

}  // namespace

std::size_t char_count(std::string_view s) noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) i += decode_at(s, i).size;
    return n;
}

// Stops at whichever comes first, the end of s or the wanted character. In "aéb", index 2 skips
// one byte for 'a' and two for 'é' and gives offset 3.
std::size_t byte_offset(std::string_view s, std::size_t chars) noexcept {
    std::size_t i = 0;
    for (; i < s.size() && chars > 0; --chars) i += decode_at(s, i).size;
    return i;
}

std::size_t char_index(std::string_view s, std::size_t bytes) noexcept {
    return char_count(s.substr(0, std::min(bytes, s.size())));
}

// An invalid byte has no code point to look up, so it takes one column, in step with its count as
// one character.
std::size_t display_width(std::string_view s) noexcept {
    std::size_t width = 0;
    for (std::size_t i = 0; i < s.size();) {
        const decoded_char d = decode_at(s, i);
        width += d.valid && is_wide(d.code) ? 2 : 1;
        i += d.size;
    }
    return width;
}

// Maps one code point to one code point, so a mapping that would need several characters cannot be
// expressed here. Without the locale, c comes back unchanged.
char32_t to_upper(char32_t c) noexcept {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
    const locale_t l = ctype_locale();
    if (!l) return c;
    const char32_t u = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), l));
    // A mapping into the surrogates or past the code space would make invalid UTF-8.
    return host::is_scalar_value(u) ? u : c;
}

char32_t to_lower(char32_t c) noexcept {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    const locale_t l = ctype_locale();
    if (!l) return c;
    const char32_t u = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), l));
    return host::is_scalar_value(u) ? u : c;
}

bool is_alnum(char32_t c) noexcept {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const locale_t l = ctype_locale();
    return l && iswalnum_l(static_cast<wint_t>(c), l);
}

bool is_space(char32_t c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The binary search needs wide_ranges sorted by first and free of overlaps; a new block must go in
// at its place. The first test lets text below the table skip the search.
bool is_wide(char32_t c) noexcept {
    if (c < wide_ranges[0].first) return false;
    // Finds the first range that starts after c, so only the range before it can hold c. For
    // 0x2330 that is the one starting at 0x2E80; the range before ends at 0x231B, so the answer is
    // false.
    const auto it = std::upper_bound(std::begin(wide_ranges), std::end(wide_ranges), c,
                                     [](char32_t v, const code_range& r) { return v < r.first; });
    return it != std::begin(wide_ranges) && c <= std::prev(it)->last;
}

// The two sides advance by their own sizes, because letters that differ only in case may take
// different numbers of bytes. Comparing byte lengths first would therefore be wrong.
bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const decoded_char x = decode_at(a, i), y = decode_at(b, j);
        // An invalid byte equals only the same invalid byte, never a character that happens to
        // have the same value as its code.
        if (x.valid != y.valid) return false;
        if (x.valid ? to_lower(x.code) != to_lower(y.code) : a[i] != b[j]) return false;
        i += x.size;
        j += y.size;
    }
    // Both must be used up; otherwise a prefix would equal the longer text.
    return i == a.size() && j == b.size();
}

void ascii_lower(std::string& s) noexcept {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

std::int64_t to_number(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size() && is_space(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    // The negative range reaches one further than the positive one, so the magnitude is gathered
    // unsigned against 2^63 for a minus sign and 2^63 - 1 otherwise.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(s[i] - '0');
        // Tests before multiplying, so the product cannot overflow. With the positive limit ending
        // in 807 and digit 7, a value of 922337203685477580 still fits exactly; one more gives the
        // limit. Once there, further digits keep it there.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    if (!negative) return static_cast<std::int64_t>(value);
    // A magnitude of 2^63 has no positive signed form to negate, so it is returned as the minimum
    // directly.
    return value == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
}

void append_number(std::string& out, std::int64_t n) {
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room and its error code needs no test. It writes no terminator; r.ptr marks the end.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void append_unsigned(std::string& out, std::uint64_t n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

// The size is tested before each unit, so out may pass max_text_bytes by less than one unit. An
// empty unit returns at once, since it would never grow out and a huge count would spin.
void append_repeated(std::string& out, std::string_view unit, std::int64_t times) {
    if (unit.empty()) return;
    for (; times > 0 && out.size() < max_text_bytes; --times) out += unit;
}

// Minutes are padded only behind an hour: 65 gives "1:05" and 3725 gives "1:02:05".
void append_duration(std::string& out, std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    const std::int64_t hours = seconds / 3600, minutes = seconds / 60 % 60, secs = seconds % 60;
    auto two_digits = [&out](std::int64_t v) {
        out += static_cast<char>('0' + v / 10);
        out += static_cast<char>('0' + v % 10);
    };
    if (hours > 0) {
        append_number(out, hours);
        out += ':';
        two_digits(minutes);
    } else {
        append_number(out, minutes);
    }
    out += ':';
    two_digits(secs);
}

std::int64_t whole_seconds(double seconds, rounding mode) noexcept {
    // Beyond this a time is nonsense anyway; the bound keeps the conversion defined.
    constexpr double longest = 1e15;
    // Written as a negated comparison so that NaN, which compares false with everything, also ends
    // here.
    if (!(seconds > 0)) return 0;
    // Brings infinity into range as well, before the conversion to an integer.
    seconds = std::min(seconds, longest);
    switch (mode) {
        case rounding::nearest:
            return static_cast<std::int64_t>(std::llround(seconds));
        case rounding::down:
            return static_cast<std::int64_t>(std::floor(seconds));
        case rounding::up:
            return static_cast<std::int64_t>(std::ceil(seconds));
    }
    return 0;
}

void cut_to(std::string& s, std::size_t max_bytes) noexcept {
    if (s.size() <= max_bytes) return;
    // s[n] is the first byte to be dropped. While it continues a sequence, the cut lies inside a
    // character and moves back: "aé" cut to 2 bytes starts on the second byte of 'é' and ends with
    // just "a".
    std::size_t n = max_bytes;
    while (n > 0 && host::is_utf8_continuation(static_cast<unsigned char>(s[n]))) --n;
    s.resize(n);
}

std::string_view file_name_of(std::string_view path) noexcept {
    const auto sep = path.find_last_of("/\\");
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string_view parent_of(std::string_view path) noexcept {
    const auto sep = path.find_last_of("/\\");
    return sep == std::string_view::npos ? std::string_view{} : path.substr(0, sep);
}

// Expects a bare name, as file_name_of gives: in a whole path, a dot in a directory could be taken
// for the extension. "a.tar.gz" gives "gz".
std::string_view extension_of(std::string_view name) noexcept {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view{} : name.substr(dot + 1);
}

// Uses the same dot rule as extension_of, so the two split a name at one place: "a.tar.gz" gives
// "a.tar", and ".profile" stays whole.
std::string_view stem_of(std::string_view name) noexcept {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace pelorine::titleformat::detail
