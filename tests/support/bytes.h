#pragma once

// Byte strings as the tests write and compare them: the wire bytes of the protocol, what a link
// carried.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

using bytes = std::vector<std::uint8_t>;

/// The bytes of a text, without a terminator: bytes_of("INFO").
bytes bytes_of(std::string_view text);
/// The concatenation of byte strings, for writing expected replies: cat({bytes_of("Y"), {0x00}}).
bytes cat(std::initializer_list<bytes> parts);
/// Bytes as spaced hex, so that a failing comparison shows where two replies differ.
std::string hex(const bytes& data);

}  // namespace test_support
