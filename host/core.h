#pragma once

#include <string_view>
#include <vector>

#include "host/host_api.h"

namespace host {

/// Console lines. Any thread; without a host the lines go nowhere.
namespace console {
void print(std::string_view line);
/// An error line: the host shows it after "ERROR : ".
void error(std::string_view line);
}  // namespace console

namespace core_api {
/// True on the host's main thread (and, without a host, never).
bool is_main_thread();
HWND get_main_window();
}  // namespace core_api

/// Holds the host's metadata lock for its lifetime.
class in_metadb_sync {
public:
    in_metadb_sync();
    ~in_metadb_sync();
    in_metadb_sync(const in_metadb_sync&) = delete;
    in_metadb_sync& operator=(const in_metadb_sync&) = delete;
};

/// The one instance of service class T. Throws service_error "Service not found" when the host
/// offers none and "Service duplicated" when it offers more than one. Main thread.
template <class T>
service_ptr<T> standard_api_create() {
    host_api* h = api();
    std::size_t n = h ? h->service_count(T::class_guid) : 0;
    if (n == 0) throw service_error("Service not found");
    if (n > 1) throw service_error("Service duplicated");
    auto base = h->service_get(T::class_guid, 0);
    if (!base) throw service_error("Service not found");
    return service_ptr<T>(static_cast<T*>(base.get()));
}

/// Every instance of service class T, in the host's order (for classes with many instances, such
/// as main-menu commands and start/stop hooks). Main thread.
template <class T>
std::vector<service_ptr<T>> service_enum() {
    std::vector<service_ptr<T>> out;
    if (host_api* h = api()) {
        std::size_t n = h->service_count(T::class_guid);
        for (std::size_t i = 0; i < n; ++i)
            if (auto base = h->service_get(T::class_guid, i)) out.emplace_back(static_cast<T*>(base.get()));
    }
    return out;
}

}  // namespace host
