// Decodes any bytes as a stored track's information, as a damaged or foreign database row gives
// them. Damaged data must leave nothing behind; data that decodes must encode again to a form that
// decodes to the same information, and that form must be stable.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "player/embedded/track_info.h"

namespace {

using pelorine::player::track_info;

bool same(const track_info& a, const track_info& b) {
    if (a.file_size != b.file_size) return false;
    // Bit for bit, so that a length of -0 or a tiny denormal must survive too.
    if (std::signbit(a.info.get_length()) != std::signbit(b.info.get_length()) ||
        a.info.get_length() != b.info.get_length())
        return false;
    const auto &am = a.info.meta(), &bm = b.info.meta();
    if (am.size() != bm.size()) return false;
    for (std::size_t i = 0; i < am.size(); ++i)
        if (am[i].name != bm[i].name || am[i].values != bm[i].values) return false;
    const auto &ai = a.info.info(), &bi = b.info.info();
    if (ai.size() != bi.size()) return false;
    for (std::size_t i = 0; i < ai.size(); ++i)
        if (ai[i].name != bi[i].name || ai[i].value != bi[i].value) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    track_info decoded;
    decoded.info.meta_add("stale", "left from the last row");
    decoded.file_size = 7;
    if (!pelorine::player::deserialize_track_info(std::span(data, size), decoded)) {
        if (!same(decoded, track_info{})) std::abort();
        return 0;
    }
    if (!std::isfinite(decoded.info.get_length())) std::abort();
    for (const auto& m : decoded.info.meta())
        if (m.values.empty()) std::abort();

    const auto stored = pelorine::player::serialize_track_info(decoded);
    track_info again;
    if (!pelorine::player::deserialize_track_info(stored, again) || !same(again, decoded)) std::abort();
    if (pelorine::player::serialize_track_info(again) != stored) std::abort();
    return 0;
}
