#include <cstring>

#include "control/foobar_control.h"
#include "host/core.h"
#include "host/services/playlist_manager.h"

namespace pelorine {
namespace {

/// Whether order_name begins with prefix, compared as zero-terminated byte strings over at most
/// prefix.size() bytes: an order name that ends early is a mismatch, and a zero inside prefix
/// ends the comparison there.
bool begins_with(const char* order_name, std::string_view prefix) noexcept {
    if (!order_name) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (order_name[i] != prefix[i]) return false;
        if (order_name[i] == '\0') return true;
    }
    return true;
}

/// Whether the active playback order's name contains word (case-sensitive).
bool active_order_contains(const char* word) {
    auto pm = host::standard_api_create<host::playlist_manager>();
    const char* name = pm->playback_order_get_name(pm->playback_order_get_active());
    return name && std::strstr(name, word) != nullptr;
}

}  // namespace

void foobar_control::set_order_by_name(std::string_view name) {
    auto pm = host::standard_api_create<host::playlist_manager>();
    // The count is asked before every comparison: the host's list is the only authority.
    for (std::size_t i = 0; i < pm->playback_order_get_count(); ++i) {
        if (begins_with(pm->playback_order_get_name(i), name)) {
            pm->playback_order_set_active(i);
            return;
        }
    }
}

// Shuffle and repeat share the host's one active order: switching either on replaces the other,
// and switching either off selects the default order.
void foobar_control::set_repeat(bool on) { set_order_by_name(on ? "Repeat (playlist)" : "Default"); }

void foobar_control::set_shuffle(bool on) { set_order_by_name(on ? "Shuffle (tracks)" : "Default"); }

bool foobar_control::is_shuffle() {
    shuffle_cached = active_order_contains("Shuffle");
    return shuffle_cached;
}

bool foobar_control::is_repeat() { return active_order_contains("Repeat"); }

}  // namespace pelorine
