#pragma once

#include <vector>

#include "host/cfg_var.h"
#include "host/host_api.h"
#include "host/service.h"

namespace host {

/// A dialog template a component ships (for preference pages); defined with the dialog calls.
struct dialog_template;

/// What a loaded component hands the host: its services, settings and resources. Lives as long as
/// the component's library stays loaded. Main thread.
class component_client {
public:
    virtual std::vector<service_factory_base*> services() = 0;
    virtual std::vector<cfg_var*> settings() = 0;
    virtual std::vector<const dialog_template*> resources() = 0;

protected:
    ~component_client() = default;
};

/// The module this component was loaded from, as the host gave it (null before load).
HINSTANCE module_instance() noexcept;

}  // namespace host

/// The one export of a component library.
extern "C" host::component_client* foobar2000_get_interface(host::host_api* api, HINSTANCE module);
/// Signature of that export, for the host's dlsym.
using foobar2000_get_interface_t = host::component_client* (*)(host::host_api*, HINSTANCE);
