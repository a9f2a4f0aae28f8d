#pragma once

#include <string>
#include <string_view>

namespace pelorine::player::web {

/// Text as a find box compares it: lower case, accents and other combining marks dropped, Latin
/// letters with diacritics as their base letter ("Éte" -> "ete", "Straße" -> "strasse"), Greek and
/// Cyrillic capitals as small letters. Bytes that are not UTF-8 stay as they are, so that a name
/// that is not UTF-8 still matches itself. Any thread.
std::string fold_for_find(std::string_view text);

}  // namespace pelorine::player::web
