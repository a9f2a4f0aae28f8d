// The component's services, one static instance each. Linked into the module itself (not into the
// library the tests use), so that the module's list of services holds exactly these three.

#include "component/services.h"
#include "host/service.h"

namespace pelorine {
namespace {

host::service_factory_single_t<initquit_bluetooth> g_initquit;
host::service_factory_single_t<config_tessaly> g_preferences_page;
host::service_factory_single_t<component_version> g_component_version;

}  // namespace
}  // namespace pelorine
