#pragma once

#include <functional>
#include <string>

#include "host/services/component_services.h"
#include "player/runtime/console.h"

namespace pelorine::player {

/// The host's own main-menu command "Title formatting help". The help is a page of the host's
/// user interface: running the command asks the shower (set by the user interface) to show it in
/// the browser that shows the host; when there is no shower, or it finds no such browser, the
/// command writes a console line with the page's address (or, without one, that there is none).
/// Main thread.
class title_formatting_help : public host::mainmenu_commands {
public:
    static constexpr const char* command_name = "Title formatting help";
    /// Shows the help page; false when nothing could show it.
    using shower = std::function<bool()>;

    explicit title_formatting_help(console& out) : console_(out) {}

    /// Where the help page is (a full address); empty when the host has no user interface.
    void set_address(std::string address) { address_ = std::move(address); }
    void set_shower(shower show) { show_ = std::move(show); }

    std::size_t get_command_count() override { return 1; }
    host::guid get_command(std::size_t index) override;
    void get_name(std::size_t index, std::string& out) override;
    bool get_description(std::size_t index, std::string& out) override;
    void execute(std::size_t index, host::service_base* callback) override;

private:
    console& console_;
    std::string address_;
    shower show_;
};

}  // namespace pelorine::player
