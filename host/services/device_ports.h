#pragma once

#include <string>
#include <string_view>

#include "host/guid.h"
#include "host/helpers.h"
#include "host/service.h"

namespace host {

/// The host's side of opening ports: ports it provides itself rather than as device nodes (the
/// name "bluetooth", in any case, is its own Serial Port Profile), and its watch that announces a
/// port's device appearing. An arrival, or a new connection on a port the host provides, reaches
/// every message window as WM_DEVICECHANGE with wParam DBT_DEVICEARRIVAL (see win32.h).
/// uCreateFile reaches this service for "\\.\" paths; components need not call it themselves.
/// Main thread.
class device_ports : public service_base {
public:
    using service_type = device_ports;
    static constexpr guid class_guid = guid::make("{EB8BB608-AEEB-4A1B-B017-2AA1E32A3DB9}");

    /// True when the host provides the port `name` itself.
    virtual bool provides(std::string_view name) = 0;
    /// Opens a port the host provides: the link's descriptor, non-blocking and close-on-exec, now
    /// owned by the caller; or an invalid one, with the reason in `why`.
    virtual unique_fd open(std::string_view name, std::string& why) = 0;
    /// Announce the arrival of the device node at `path` (or of a link of that name to a device),
    /// from now on. Asking again for a path already watched changes nothing.
    virtual void watch(std::string_view path) = 0;

protected:
    ~device_ports() = default;
};

}  // namespace host
