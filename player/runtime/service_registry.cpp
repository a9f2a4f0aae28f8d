/*
 * Holds each service twice, by class for lookups and in one list for the order of release. Both
 * change under the same mutex, and lookups hand out their own references, so a service found
 * before clear() stays alive for its caller.
 */
#include "player/runtime/service_registry.h"

#include <utility>

namespace pelorine::player {

void service_registry::add(const host::guid& class_guid, host::service_ptr<host::service_base> service) {
    if (!service) return;
    std::lock_guard lock(mutex_);
    // Copied here first and moved on the next line; the other way round, this list would get an
    // emptied pointer.
    in_order_.push_back(service);
    services_[class_guid].push_back(std::move(service));
}

std::size_t service_registry::count(const host::guid& class_guid) const {
    std::lock_guard lock(mutex_);
    auto it = services_.find(class_guid);
    return it == services_.end() ? 0 : it->second.size();
}

host::service_ptr<host::service_base> service_registry::get(const host::guid& class_guid, std::size_t index) const {
    std::lock_guard lock(mutex_);
    auto it = services_.find(class_guid);
    if (it == services_.end() || index >= it->second.size()) return {};
    return it->second[index];
}

std::vector<host::service_ptr<host::service_base>> service_registry::all(const host::guid& class_guid) const {
    std::lock_guard lock(mutex_);
    auto it = services_.find(class_guid);
    return it == services_.end() ? std::vector<host::service_ptr<host::service_base>>{} : it->second;
}

void service_registry::clear() {
    // The class map lets go first while the ordered list still holds every service, so the list
    // alone sets the order: with A added before B, B goes first.
    decltype(services_) by_class;
    decltype(in_order_) in_order;
    {
        std::lock_guard lock(mutex_);
        by_class.swap(services_);
        in_order.swap(in_order_);
    }
    // Released outside the lock: a service's destructor may look services up (and find none).
    by_class.clear();
    while (!in_order.empty()) in_order.pop_back();
}

}  // namespace pelorine::player
