#pragma once

// Text helpers of the engine: UTF-8 walking (lengths and positions count code points), case
// mapping, display width, numbers and times. All are pure functions, safe on any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/utf8.h"

namespace pelorine::titleformat::detail {

/// One character read from UTF-8 text (host/utf8.h). A byte that does not start a valid sequence
/// is one character of size 1 with valid == false, so that invalid input is copied through, not lost.
using decoded_char = host::utf8_char;
/// The character that starts at byte i (i < s.size()).
constexpr decoded_char decode_at(std::string_view s, std::size_t i) noexcept { return host::decode_utf8(s, i); }

std::size_t char_count(std::string_view s) noexcept;
/// Byte offset of the character with index chars (0-based); s.size() when past the end.
std::size_t byte_offset(std::string_view s, std::size_t chars) noexcept;
/// 0-based character index of byte offset bytes (which must be a character boundary).
std::size_t char_index(std::string_view s, std::size_t bytes) noexcept;
/// Characters that East Asian scripts draw double width count 2, all others 1.
std::size_t display_width(std::string_view s) noexcept;

using host::append_utf8;
char32_t to_upper(char32_t c) noexcept;
char32_t to_lower(char32_t c) noexcept;
bool is_alnum(char32_t c) noexcept;
bool is_space(char32_t c) noexcept;
bool is_wide(char32_t c) noexcept;

/// Appends s with every valid character mapped through f; invalid bytes are copied as they are.
template <class F>
void append_mapped(std::string& out, std::string_view s, F f) {
    for (std::size_t i = 0; i < s.size();) {
        const decoded_char d = decode_at(s, i);
        if (d.valid)
            append_utf8(out, f(d.code));
        else
            out += s[i];
        i += d.size;
    }
}

/// Equal after mapping both to lower case, character by character.
bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept;
void ascii_lower(std::string& s) noexcept;

/// Text used as a number: leading white space skipped, then the longest integer prefix with an
/// optional sign; none gives 0. Saturates at the limits of 64-bit signed integers.
std::int64_t to_number(std::string_view s) noexcept;
void append_number(std::string& out, std::int64_t n);
void append_unsigned(std::string& out, std::uint64_t n);
/// Appends unit times, stopping once out reaches max_text_bytes.
void append_repeated(std::string& out, std::string_view unit, std::int64_t times);
/// "M:SS", or "H:MM:SS" from one hour on; negative counts as 0.
void append_duration(std::string& out, std::int64_t seconds);
/// Whole seconds of a time in seconds: rounded to nearest, down or up; NaN and negative give 0.
enum class rounding { nearest, down, up };
std::int64_t whole_seconds(double seconds, rounding mode) noexcept;

/// Cuts s to at most max_bytes without splitting a UTF-8 sequence.
void cut_to(std::string& s, std::size_t max_bytes) noexcept;

/// Paths: both '/' and '\' separate.
std::string_view file_name_of(std::string_view path) noexcept;
/// Everything before the last separator; "" when there is none.
std::string_view parent_of(std::string_view path) noexcept;
/// A name's extension without the dot; a leading dot (".profile") starts no extension.
std::string_view extension_of(std::string_view name) noexcept;
std::string_view stem_of(std::string_view name) noexcept;

}  // namespace pelorine::titleformat::detail
