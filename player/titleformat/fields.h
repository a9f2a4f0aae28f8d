#pragma once

// Fields (%name%): which name means which value, and reading tags and technical information of
// an item, shared with the $meta and $info functions.

#include <string>
#include <string_view>

#include "host/services/file_info.h"
#include "player/titleformat/eval.h"
#include "player/titleformat/tree.h"

namespace pelorine::titleformat::detail {

/// What looking up a value found. An empty value formats as "" and false, a missing one as "?"
/// for fields and "" for functions.
enum class value_state { missing, empty, present };

/// Sets p.field and p.text for the field written as %name%.
void resolve_field(std::string_view name, piece& p);
bool eval_field(const piece& p, eval_context& ctx, std::string& out);

/// Appends the tag's non-empty values joined with sep (only when present).
value_state append_tag(const host::file_info* info, std::string_view name, std::string& out,
                       std::string_view sep = ", ");
/// Appends a technical field (only when present).
value_state append_info(const host::file_info* info, std::string_view name, std::string& out);
/// The channel count as "mono", "stereo" or "Nch" (only when present).
value_state append_channels(const host::file_info* info, std::string& out);

}  // namespace pelorine::titleformat::detail
