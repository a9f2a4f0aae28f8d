#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>

namespace pelorine::player::store {

/// Copies every row that can still be read from the tables of a damaged database into `to` (the
/// tables are made there as the damaged file declares them, when missing). Each table is read
/// from both ends, so that the rows on either side of a damaged page are found; a row that is
/// already there is kept as it is. One transaction. Returns the rows copied. `from` is only read.
std::size_t salvage_rows(sqlite3* from, sqlite3* to);

/// SQLite's integrity report as one console line's worth: its lines joined by "; ", control
/// characters as spaces, at most `max_bytes` (then "...").
std::string one_line(std::string text, std::size_t max_bytes = 200);

}  // namespace pelorine::player::store
