/*
 * Appends each factory to one module-wide list as it is constructed.
 */
#include "host/service.h"

namespace host {
namespace {
// Constant initialisation makes both null before any static constructor runs.
service_factory_base* g_first = nullptr;
service_factory_base* g_last = nullptr;
}  // namespace

service_factory_base* service_factory_base::first() noexcept { return g_first; }

service_factory_base::service_factory_base() noexcept {
    if (g_last)
        g_last->next_ = this;
    else
        g_first = this;
    g_last = this;
}

}  // namespace host
