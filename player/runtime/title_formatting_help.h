#pragma once

#include "host/services/component_services.h"
#include "player/runtime/console.h"

namespace pelorine::player {

/// The host's own main-menu command "Title formatting help". The help itself is a page of the web
/// interface; until that exists the command says so on the console. Main thread.
class title_formatting_help : public host::mainmenu_commands {
public:
    static constexpr const char* command_name = "Title formatting help";

    explicit title_formatting_help(console& out) : console_(out) {}

    std::size_t get_command_count() override { return 1; }
    host::guid get_command(std::size_t index) override;
    void get_name(std::size_t index, std::string& out) override;
    bool get_description(std::size_t index, std::string& out) override;
    void execute(std::size_t index, host::service_base* callback) override;

private:
    console& console_;
};

}  // namespace pelorine::player
