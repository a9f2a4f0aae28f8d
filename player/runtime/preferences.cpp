/*
 * Builds the preferences tree from the host's fixed branches and the registered page services, and
 * opens a page's dialog by its GUID. Both look the pages up afresh on each call, so nothing is
 * cached between them.
 */
#include "player/runtime/preferences.h"

#include "host/core.h"
#include "host/host_api.h"
#include "host/services/component_services.h"

namespace pelorine::player {

std::vector<preferences_node> preferences_tree() {
    std::vector<preferences_node> out;
    for (const auto& b : host_preferences_branches) out.push_back({b.guid, b.name, host::guid{}, false});
    for (auto& page : host::service_enum<host::preferences_page>()) {
        const char* name = page->get_name();
        // A page that gives a null name gets an empty one, as std::string cannot be made from
        // null.
        out.push_back({page->get_guid(), name ? name : "", page->get_parent_guid(), true});
    }
    return out;
}

std::optional<dialog_id> open_preferences_page(const host::guid& page, HWND parent) {
    auto h = host::api();
    if (!h) return std::nullopt;
    if (!parent) parent = h->main_window();
    for (auto& p : host::service_enum<host::preferences_page>()) {
        if (p->get_guid() != page) continue;
        HWND dialog = p->create(parent);
        // The first page with the GUID decides: if it fails, no later one is tried.
        if (!dialog || !dialog_manager::is_dialog_handle(dialog)) return std::nullopt;
        return dialog_manager::id_of(dialog);
    }
    return std::nullopt;
}

}  // namespace pelorine::player
