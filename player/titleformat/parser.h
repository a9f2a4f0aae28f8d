#pragma once

#include <string_view>

#include "player/titleformat/tree.h"

namespace pelorine::titleformat::detail {

/// Drops the comment lines (lines that begin with "//") and every line break.
std::string strip_comments_and_line_breaks(std::string_view text);

/// Parses a script into its tree. Accepts any text: unclosed calls and sections are taken as
/// closed at the end, and a ']' or ')' that closes nothing is plain text.
sequence parse(std::string_view text);

}  // namespace pelorine::titleformat::detail
