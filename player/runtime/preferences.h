#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/guid.h"
#include "host/win32.h"
#include "player/runtime/dialogs.h"

namespace pelorine::player {

/// One node of the preferences tree: a branch (the host's own) or a page (a registered
/// preferences_page service).
struct preferences_node {
    host::guid guid;
    std::string name;
    /// The branch it hangs under; the null GUID for a top-level branch.
    host::guid parent;
    bool is_page = false;
};

/// The host's branches of the tree.
struct preferences_branch {
    host::guid guid;
    const char* name;
};
inline constexpr preferences_branch host_preferences_branches[] = {
    {host::guid::make("{627C0767-0793-44F8-8087-BE4934311282}"), "Tools"},
};

/// The tree: the host's branches first, then the pages in registration order. A page whose parent
/// is no known node still appears, with its parent as it gave it (the user interface shows it at
/// the top). Main thread (it asks the registered services through host::api()).
std::vector<preferences_node> preferences_tree();

/// Creates a page's dialog: its create() with `parent` as the parent window (the host's main
/// window when null). The page's WM_INITDIALOG has run when this returns. Null when no page has
/// this GUID or the page made no dialog of this manager's. Main thread.
std::optional<dialog_id> open_preferences_page(const host::guid& page, HWND parent = nullptr);

}  // namespace pelorine::player
