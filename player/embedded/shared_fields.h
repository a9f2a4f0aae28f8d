#pragma once

#include "host/services/file_info.h"

namespace pelorine::player {

/// Makes info hold the one list of technical fields (codec, bitrate, sample rate, ...) that every
/// item with the same fields shares, instead of a copy of its own: a playlist of an album's tracks
/// holds their list once. The shared lists live as long as an item holds them. Any thread.
void share_technical_fields(host::file_info& info);

}  // namespace pelorine::player
