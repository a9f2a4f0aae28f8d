#pragma once

// The function tables, one per area, and the lookup the parser uses.

#include <span>
#include <string_view>

#include "player/titleformat/eval.h"

namespace pelorine::titleformat::detail {

/// The function of that name (case-insensitive), or null.
const function_def* find_function(std::string_view name);

std::span<const function_def> arithmetic_functions();  // $add ... $greater, $and ... $xor
std::span<const function_def> control_functions();     // $if ... $select, $put, $puts, $get
std::span<const function_def> string_functions();      // lengths, cutting, comparing, trimming
std::span<const function_def> case_functions();        // $abbr, $caps, $caps2, $lower, $upper, $rot13
std::span<const function_def> search_functions();      // $replace, $strchr, $strstr, prefixes
std::span<const function_def> layout_functions();      // $pad, $num, $hex, $repeat, $progress, ...
std::span<const function_def> path_functions();        // $directory, $ext, $filename
std::span<const function_def> meta_functions();        // $meta ..., $info, $channels

}  // namespace pelorine::titleformat::detail
