#pragma once

#include <functional>
#include <string>

#include "host/services/component_services.h"
#include "player/runtime/console.h"

namespace pelorine::player {

/// The host's own main-menu command "Title formatting help". The help is a page of the web
/// interface: the command shows it in the browsers that show the host, or, when none does, writes
/// its address on the console. Main thread.
class title_formatting_help : public host::mainmenu_commands {
public:
    static constexpr const char* command_name = "Title formatting help";

    /// Shows the help in the browsers that show the host and answers true; when there are none,
    /// answers false with the help's address (empty when the host has no web interface).
    using opener = std::function<bool(std::string& address)>;

    explicit title_formatting_help(console& out, opener open = {}) : console_(out), open_(std::move(open)) {}

    std::size_t get_command_count() override { return 1; }
    host::guid get_command(std::size_t index) override;
    void get_name(std::size_t index, std::string& out) override;
    bool get_description(std::size_t index, std::string& out) override;
    void execute(std::size_t index, host::service_base* callback) override;

private:
    console& console_;
    opener open_;
};

}  // namespace pelorine::player
