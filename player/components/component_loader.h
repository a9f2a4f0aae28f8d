#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/component_client.h"
#include "host/dialog.h"
#include "player/runtime/console.h"
#include "player/runtime/service_registry.h"

namespace pelorine::player {

/// A component library loaded into the host. It stays loaded, with its module record, until the
/// process exits: its services, settings and code are in use until then.
struct loaded_component {
    /// Absolute path of the library file; module.file_path points into it.
    std::string file;
    host::module_info module;
    void* library = nullptr;
    host::component_client* client = nullptr;
    std::vector<host::cfg_var*> settings;
    std::vector<const host::dialog_template*> resources;
};

/// Finds and loads component libraries: dlopen, the export foobar2000_get_interface called with the
/// host's API and the module record, then the component's services go into the registry and its
/// settings and resources are kept for the host. Main thread.
class component_loader {
public:
    component_loader(host::host_api& api, service_registry& services, console& out);
    /// Hands every loaded library's record to a list that lives until the process exits: the
    /// libraries stay loaded, and their code may still read the module record it was given.
    ~component_loader();
    component_loader(const component_loader&) = delete;
    component_loader& operator=(const component_loader&) = delete;

    /// The components folder of the running program: see default_folder_for.
    static std::filesystem::path default_folder();
    /// The "components" folder beside the program when there is one (a build tree), else the
    /// installed folder at its place relative to the program (lib/pelorine/components beside bin/).
    static std::filesystem::path default_folder_for(const std::filesystem::path& program);
    /// The *.so files in a folder, sorted by name; none when the folder does not exist.
    static std::vector<std::filesystem::path> find_in(const std::filesystem::path& folder);

    /// Loads one library. A library that cannot be loaded, lacks the export or fails in it gets
    /// one console error line naming it and is skipped (false); one that is loaded already is
    /// skipped with a console line.
    bool load(const std::filesystem::path& file);

    const std::vector<std::unique_ptr<loaded_component>>& components() const noexcept { return loaded_; }
    /// Every setting of every loaded component, in load order.
    std::vector<host::cfg_var*> settings() const;
    /// The dialog template numbered `id` among the resources of the component whose module record
    /// is `instance`; null when there is none.
    const host::dialog_template* find_template(HINSTANCE instance, int id) const;

private:
    host::host_api& api_;
    service_registry& services_;
    console& console_;
    std::vector<std::unique_ptr<loaded_component>> loaded_;
    /// Libraries whose export ran but failed: their code may hold on to what it was given (the API,
    /// the module record), so they stay loaded too, but offer nothing.
    std::vector<std::unique_ptr<loaded_component>> failed_;
};

}  // namespace pelorine::player
