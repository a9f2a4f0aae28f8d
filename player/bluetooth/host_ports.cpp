#include "player/bluetooth/host_ports.h"

#include <cerrno>

namespace pelorine::player::bluetooth {

bool host_ports::provides(std::string_view name) {
    std::string folded;
    host::uAddStringUpper(folded, name.data(), name.size());
    return folded == "BLUETOOTH";
}

host::unique_fd host_ports::open(std::string_view name, std::string& why) {
    if (!provides(name)) {
        why = std::string(name) + ": not a port of the host";
        return {};
    }
    // The ports' interface is the components': the reason goes where it asks for it.
    auto link = profile_.open_link();
    if (!link) {
        why = link.error();
        return {};
    }
    return std::move(*link);
}

void host_ports::watch(std::string_view path) { watch_.watch(std::string(path)); }

}  // namespace pelorine::player::bluetooth
