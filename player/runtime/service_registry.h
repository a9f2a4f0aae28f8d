#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "host/guid.h"
#include "host/service.h"

namespace pelorine::player {

/// Every service the host offers, by class GUID. A class may have many instances (start/stop
/// hooks, main-menu commands); they keep the order in which they were added. The registry holds a
/// reference to each until clear(). Any thread.
class service_registry {
public:
    void add(const host::guid& class_guid, host::service_ptr<host::service_base> service);

    std::size_t count(const host::guid& class_guid) const;
    /// Null for an index past the end.
    host::service_ptr<host::service_base> get(const host::guid& class_guid, std::size_t index) const;
    /// Every instance of the class, in registration order.
    std::vector<host::service_ptr<host::service_base>> all(const host::guid& class_guid) const;

    /// Drops every reference, newest first (a service goes before those registered earlier, which
    /// it may use).
    void clear();

private:
    mutable std::mutex mutex_;
    std::unordered_map<host::guid, std::vector<host::service_ptr<host::service_base>>, host::guid_hash> services_;
    /// Every registration in order, so clear() can release newest first.
    std::vector<host::service_ptr<host::service_base>> in_order_;
};

}  // namespace pelorine::player
