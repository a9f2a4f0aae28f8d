#pragma once

#include "host/services/device_ports.h"
#include "player/bluetooth/serial_profile.h"
#include "player/runtime/device_watch.h"

namespace pelorine::player::bluetooth {

/// The host's device_ports service: the port "bluetooth" (any case) is the serial profile's held
/// phone connection; every other port's device node is watched for its arrival. Main thread.
class host_ports : public host::device_ports {
public:
    host_ports(device_watch& watch, serial_profile& profile) : watch_(watch), profile_(profile) {}

    bool provides(std::string_view name) override;
    host::unique_fd open(std::string_view name, std::string& why) override;
    void watch(std::string_view path) override;

private:
    device_watch& watch_;
    serial_profile& profile_;
};

}  // namespace pelorine::player::bluetooth
