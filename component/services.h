#pragma once

// The three services the component offers the host. Each is one statically created instance
// (see export.cpp). Main thread only, as the host calls them.

#include <string>

#include "host/services/component_services.h"

namespace pelorine {

/// What start-up says when it does not connect: how the user turns the link on.
inline constexpr const char* link_off_line =
    "The phone link is off: Connect on the Pelorine preferences page opens it, and \"Automatically "
    "connect on startup\" (the setting auto_connect=1) opens it at every start";

/// The start-up and shut-down calls: make the component-wide remote_manager (and connect when
/// automatic connection is on, else say how to), and take it down again.
class initquit_bluetooth : public host::initquit {
public:
    void on_init() override;
    void on_quit() override;
};

/// The component's page in the host's preferences, under the host's Tools branch.
class config_tessaly : public host::preferences_page {
public:
    static constexpr host::guid page_guid = host::guid::make("{B3BBE560-14AE-4F72-B46B-3736497FB0DA}");

    /// The page's dialog, from template 106 of the module's resources (preferences_page.h), as a
    /// child of `parent`; null when the host cannot make it.
    HWND create(HWND parent) override;
    const char* get_name() override { return "Pelorine"; }
    host::guid get_guid() override { return page_guid; }
    host::guid get_parent_guid() override { return host::preferences_branch_tools; }
    bool reset_query() override { return false; }
    /// Every change is stored as it is made; there are no defaults to go back to.
    void reset() override {}
    bool get_help_url(std::string&) override { return false; }
};

/// What the host shows about the component.
class component_version : public host::componentversion {
public:
    /// The module's own file name (without its folder), as the host gave it at load.
    void get_file_name(std::string& out) override;
    void get_component_name(std::string& out) override { out = "Pelorine"; }
    void get_component_version(std::string& out) override { out = "1.1"; }
    void get_about_message(std::string& out) override;
};

}  // namespace pelorine
