// The component's services, one static instance each, and its one dialog template. Linked into the
// module itself (not into the library the tests use), so that the module's list of services holds
// exactly these three.

#include "component/preferences_page.h"
#include "component/services.h"
#include "host/dialog.h"
#include "host/service.h"

namespace pelorine {
namespace {

host::service_factory_single_t<initquit_bluetooth> g_initquit;
host::service_factory_single_t<config_tessaly> g_preferences_page;
host::service_factory_single_t<component_version> g_component_version;

host::dialog_resource g_preferences_template(preferences_template);

}  // namespace
}  // namespace pelorine
