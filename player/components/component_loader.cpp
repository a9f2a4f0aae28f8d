/*
 * Finds component libraries, loads them and makes what they offer available to the host. A file
 * passes through dlopen, the lookup of its entry function and the call of that function; the
 * client it returns supplies service factories, settings and dialog templates. Services enter the
 * registry only when all of that succeeded, while settings and templates stay with the component's
 * record for later lookups. Once an entry function has been called its library is never unloaded,
 * and its record lives until the process exits.
 */
#include "player/components/component_loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <exception>
#include <system_error>

namespace pelorine::player {

namespace {

/// Never destroyed: static destructors of the components run at exit, after anything of ours
/// that had a destructor, and may still look at their module record.
std::vector<std::unique_ptr<loaded_component>>& kept_until_exit() {
    static auto* kept = new std::vector<std::unique_ptr<loaded_component>>;
    return *kept;
}

}  // namespace

component_loader::component_loader(host::host_api& api, service_registry& services, console& out)
    : api_(api), services_(services), console_(out) {}

// Failed components are kept too: their libraries are still mapped, and their module records may
// still be looked at. Moving the pointers leaves the records at the same address.
component_loader::~component_loader() {
    auto& kept = kept_until_exit();
    for (auto* list : {&loaded_, &failed_})
        for (auto& c : *list) kept.push_back(std::move(c));
}

// Empty when the link cannot be read.
std::filesystem::path component_loader::default_folder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return default_folder_for(exe);
}

// For a program at /opt/p/bin/x, /opt/p/bin/components is taken if that directory exists;
// otherwise the build's relative path is applied to /opt/p/bin and its ".." parts are folded away.
std::filesystem::path component_loader::default_folder_for(const std::filesystem::path& program) {
    auto beside = program.parent_path() / "components";
    std::error_code ec;
    if (std::filesystem::is_directory(beside, ec)) return beside;
    return (program.parent_path() / PELORINE_COMPONENTS_FROM_BIN).lexically_normal();
}

// A folder that is missing or unreadable gives an empty list, and an error on the way keeps what
// was found so far. Sorting makes the order independent of the file system.
std::vector<std::filesystem::path> component_loader::find_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& p = it->path();
        std::error_code type_ec;
        if (p.extension() == ".so" && !it->is_directory(type_ec)) out.push_back(p);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// False covers both a failure and a file skipped as known. A component that fails does not prevent
// the next one from being loaded.
bool component_loader::load(const std::filesystem::path& file) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(file, ec).lexically_normal();
    if (ec) absolute = file;
    auto canonical = std::filesystem::weakly_canonical(absolute, ec);
    if (ec) canonical = absolute;
    auto fail = [&](const std::string& why) {
        console_.error("Failed to load component " + absolute.string() + ": " + why);
        return false;
    };

    // Comparing the files themselves as well as their names catches a second path to the same
    // library, such as a symlink. failed_ is searched too, so an entry function that failed is not
    // run again.
    for (const auto* list : {&loaded_, &failed_})
        for (const auto& c : *list) {
            std::error_code same_ec;
            if (c->file == absolute.string() || std::filesystem::equivalent(c->file, canonical, same_ec)) {
                console_.print("Component " + absolute.string() + " is loaded already; skipped");
                return false;
            }
        }

    // A path with a slash, so dlopen never searches the library path for it.
    void* library = ::dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        return fail(why ? why : "cannot open the library");
    }
    auto entry = reinterpret_cast<foobar2000_get_interface_t>(::dlsym(library, "foobar2000_get_interface"));
    if (!entry) {
        ::dlclose(library);
        // Nothing is recorded for a library turned away here or at dlopen, so a later call may try
        // it again.
        return fail("it does not export foobar2000_get_interface");
    }

    auto c = std::make_unique<loaded_component>();
    c->file = absolute.string();
    // Points into the record's own string, so file must not be changed from here on.
    c->module.file_path = c->file.c_str();
    c->library = library;
    std::vector<host::service_factory_base*> factories;
    std::string failure;
    try {
        c->client = entry(&api_, &c->module);
        if (c->client) {
            factories = c->client->services();
            c->settings = c->client->settings();
            c->resources = c->client->resources();
        } else {
            failure = "foobar2000_get_interface gave no client";
        }
    } catch (const std::exception& e) {
        failure = std::string("its registration failed: ") + e.what();
    } catch (...) {
        failure = "its registration failed";
    }
    // Not closed with dlclose: the entry function may have left pointers into the library behind
    // before it failed.
    if (!failure.empty()) {
        failed_.push_back(std::move(c));
        return fail(failure);
    }
    // Reached only after every list was obtained without an exception, so a component that fails
    // halfway registers none of its services.
    for (auto* f : factories)
        if (f) services_.add(f->class_guid(), host::service_ptr<host::service_base>(f->instance()));
    loaded_.push_back(std::move(c));
    return true;
}

// In load order, with null entries left out; the pointers still belong to the components.
std::vector<host::cfg_var*> component_loader::settings() const {
    std::vector<host::cfg_var*> out;
    for (const auto& c : loaded_)
        for (auto* s : c->settings)
            if (s) out.push_back(s);
    return out;
}

// Ids are unique only within a component, so the module record's address, which serves as its
// instance handle, selects the component first. Null when the instance or the id is unknown.
const host::dialog_template* component_loader::find_template(HINSTANCE instance, int id) const {
    for (const auto& c : loaded_) {
        if (&c->module != instance) continue;
        for (const auto* t : c->resources)
            if (t && t->resource_id == id) return t;
    }
    return nullptr;
}

}  // namespace pelorine::player
