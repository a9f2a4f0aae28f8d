#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/helpers.h"
#include "player/runtime/event_loop.h"
#include "player/runtime/loop_events.h"

namespace pelorine::player {

/// Watches folders with inotify for device nodes (or links to them) appearing under a name: a
/// serial port's node created by the kernel, given its rights by udev, or a link re-pointed at a
/// new device. Each arrival of a watched name calls on_arrival(path) from the loop, after the
/// event has been read. Loop thread only; no thread of its own.
class device_watch {
public:
    device_watch(event_loop& loop, std::function<void(const std::string& path)> on_arrival);
    ~device_watch();
    device_watch(const device_watch&) = delete;
    device_watch& operator=(const device_watch&) = delete;

    /// Watches the folder of path for its last component (compared ignoring case, as port names
    /// are) and, when path is a link, the folder of what it points to. A folder that does not
    /// exist is not watched; asking again later tries again. Watching a path twice changes nothing.
    void watch(const std::string& path);

    /// Paths watched so far.
    std::size_t size() const { return names_.size(); }

private:
    void add(const std::string& folder, const std::string& name, const std::string& reported_path);
    void read_events();
    void tell_arrivals();

    struct folder {
        std::string path;
        /// Upper-cased entry name -> the path to report when it appears.
        std::map<std::string, std::string> names;
    };

    std::function<void(const std::string&)> on_arrival_;
    host::unique_fd inotify_;
    watch_event readable_;
    /// inotify watch descriptor -> folder.
    std::map<int, folder> folders_;
    std::set<std::string> names_;
    /// Arrivals read and not yet told; told on the loop's next turn, after the read.
    std::vector<std::string> arrived_;
    defer_event tell_;
};

}  // namespace pelorine::player
