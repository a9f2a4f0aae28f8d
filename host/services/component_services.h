#pragma once

#include <cstddef>
#include <string>

#include "host/guid.h"
#include "host/service.h"
#include "host/win32.h"

namespace host {

/// Start-up and shut-down hooks. The host calls on_init on every instance, in registration order,
/// once its own start-up is done and the settings are restored, and on_quit on every instance in
/// the same order at shut-down. Main thread.
class initquit : public service_base {
public:
    using service_type = initquit;
    static constexpr guid class_guid = guid::make("{63D91339-2DDA-47A7-90C3-676E94BCAAE8}");

    virtual void on_init() {}
    virtual void on_quit() {}

protected:
    ~initquit() = default;
};

/// What the host shows about a component. Main thread.
class componentversion : public service_base {
public:
    using service_type = componentversion;
    static constexpr guid class_guid = guid::make("{27D2C5B5-18F3-4751-A68D-5D045C7D0B12}");

    virtual void get_file_name(std::string& out) = 0;
    virtual void get_component_name(std::string& out) = 0;
    virtual void get_component_version(std::string& out) = 0;
    virtual void get_about_message(std::string& out) = 0;

protected:
    ~componentversion() = default;
};

/// A page of the host's preferences tree, created from the component's dialog template. Main thread.
class preferences_page : public service_base {
public:
    using service_type = preferences_page;
    static constexpr guid class_guid = guid::make("{E70D9ABE-1166-4CE2-AE7E-6CFC0537EEC0}");

    /// Creates the page as a child of parent; null on failure.
    virtual HWND create(HWND parent) = 0;
    virtual const char* get_name() = 0;
    virtual guid get_guid() = 0;
    virtual guid get_parent_guid() = 0;
    virtual bool reset_query() = 0;
    virtual void reset() = 0;
    /// A help address for the page; false for the host's default.
    virtual bool get_help_url(std::string& out) = 0;

protected:
    ~preferences_page() = default;
};

/// The host's own branch of the preferences tree for tools.
inline constexpr guid preferences_branch_tools = guid::make("{627C0767-0793-44F8-8087-BE4934311282}");

/// A group of main-menu commands; the host enumerates every instance. Main thread.
class mainmenu_commands : public service_base {
public:
    using service_type = mainmenu_commands;
    static constexpr guid class_guid = guid::make("{35077B8C-6E70-47BA-B9DD-D51500E12F2E}");

    virtual std::size_t get_command_count() = 0;
    virtual guid get_command(std::size_t index) = 0;
    virtual void get_name(std::size_t index, std::string& out) = 0;
    virtual bool get_description(std::size_t index, std::string& out) = 0;
    /// Runs the command; callback may be null.
    virtual void execute(std::size_t index, service_base* callback) = 0;

protected:
    ~mainmenu_commands() = default;
};

/// The host's "Title formatting help" command.
inline constexpr guid mainmenu_title_formatting_help = guid::make("{91E349DA-8800-42E5-BC8C-F3A92577AE84}");

}  // namespace host
