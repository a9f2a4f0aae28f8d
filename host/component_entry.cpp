// Linked into component libraries only: the export that hands the host the module's services,
// settings and resources, and keeps the host's API and the module instance for the rest of host/.

#include <vector>

#include "host/component_client.h"
#include "host/dialog.h"

namespace host {
namespace {
HINSTANCE g_module = nullptr;

class module_client final : public component_client {
public:
    std::vector<service_factory_base*> services() override {
        std::vector<service_factory_base*> out;
        for (auto f = service_factory_base::first(); f; f = f->next()) out.push_back(f);
        return out;
    }
    std::vector<cfg_var*> settings() override {
        std::vector<cfg_var*> out;
        for (auto v = cfg_var::first(); v; v = v->next()) out.push_back(v);
        return out;
    }
    std::vector<const dialog_template*> resources() override;
};

module_client g_client;
}  // namespace

HINSTANCE module_instance() noexcept { return g_module; }

std::vector<const dialog_template*> module_client::resources() {
    std::vector<const dialog_template*> out;
    for (auto r = dialog_resource::first(); r; r = r->next()) out.push_back(&r->get());
    return out;
}

}  // namespace host

extern "C" __attribute__((visibility("default"))) host::component_client* foobar2000_get_interface(host::host_api* api,
                                                                                                   HINSTANCE module) {
    host::set_api(api);
    host::g_module = module;
    return &host::g_client;
}
