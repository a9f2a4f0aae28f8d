#include "player/embedded/shared_fields.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace pelorine::player {
namespace {

using fields = std::vector<host::file_info::info_entry>;

/// The lists in use, by their text; one lock, taken once an item.
struct field_pool {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<const fields>> lists;
    /// Entries whose lists are gone are dropped when the table has doubled since the last sweep.
    std::size_t sweep_at = 64;
};

field_pool& pool() {
    static field_pool p;
    return p;
}

std::string key_of(const fields& f) {
    std::string key;
    for (const auto& e : f) {
        key += e.name;
        key.push_back('\0');
        key += e.value;
        key.push_back('\0');
    }
    return key;
}

}  // namespace

void share_technical_fields(host::file_info& info) {
    auto mine = info.shared_info();
    if (!mine) return;
    std::string key = key_of(*mine);
    field_pool& p = pool();
    std::lock_guard lock(p.mutex);
    auto& slot = p.lists[std::move(key)];
    if (auto shared = slot.lock()) {
        info.share_info(std::move(shared));
        return;
    }
    slot = mine;
    if (p.lists.size() >= p.sweep_at) {
        std::erase_if(p.lists, [](const auto& entry) { return entry.second.expired(); });
        p.sweep_at = std::max<std::size_t>(64, p.lists.size() * 2);
    }
}

}  // namespace pelorine::player
