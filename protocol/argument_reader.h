#pragma once

#include <optional>
#include <string>

#include "protocol/command_table.h"

namespace pelorine {

class connection;

/// A string argument: a 16-bit big-endian length N, then N bytes. A short read of the length or of
/// the body writes the error line "Read error!" (once each) and goes on with what arrived, missing
/// length bytes counting as 0. All N bytes are consumed; the text ends at the first NUL.
std::string read_string(connection& link);

/// Reads the argument that `layout` describes. Empty when a fixed-width argument arrives short (the
/// command is then not acted on); the zero-default byte and strings always give a value.
std::optional<command_argument> read_argument(connection& link, argument_layout layout);

}  // namespace pelorine
