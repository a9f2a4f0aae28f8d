#include "player/runtime/device_watch.h"

#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace pelorine::player {
namespace {

std::string upper(std::string_view s) {
    std::string out;
    host::uAddStringUpper(out, s.data(), s.size());
    return out;
}

/// What an arrival looks like in a folder: a new entry, one moved in (a link replaced by rename),
/// or changed rights (udev making a new node usable).
constexpr std::uint32_t arrival_events = IN_CREATE | IN_MOVED_TO | IN_ATTRIB;

}  // namespace

device_watch::device_watch(event_loop& loop, std::function<void(const std::string&)> on_arrival)
    : on_arrival_(std::move(on_arrival)),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      readable_(loop, [this](short) { read_events(); }),
      tell_(loop, [this] { tell_arrivals(); }) {
    if (inotify_) readable_.open(inotify_.get(), POLLIN);
}

// The watch and the deferred arrivals unregister themselves.
device_watch::~device_watch() = default;

void device_watch::watch(const std::string& path) {
    if (path.empty() || !inotify_) return;
    std::filesystem::path p(path);
    add(p.parent_path().string(), p.filename().string(), path);
    // A link: also the place it points to, so that the device coming back behind an unchanged
    // link is seen too.
    std::error_code ec;
    if (std::filesystem::is_symlink(p, ec)) {
        auto target = std::filesystem::read_symlink(p, ec);
        if (!ec) {
            if (target.is_relative()) target = p.parent_path() / target;
            add(target.parent_path().string(), target.filename().string(), path);
        }
    }
    names_.insert(path);
}

void device_watch::add(const std::string& folder_path, const std::string& name, const std::string& reported_path) {
    if (folder_path.empty() || name.empty()) return;
    int wd = ::inotify_add_watch(inotify_.get(), folder_path.c_str(), arrival_events | IN_ONLYDIR);
    if (wd < 0) return;
    auto& f = folders_[wd];
    f.path = folder_path;
    f.names.emplace(upper(name), reported_path);
}

void device_watch::read_events() {
    alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
        if (n <= 0) break;
        for (char* at = buf; at < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(at);
            at += sizeof(inotify_event) + e->len;
            auto it = folders_.find(e->wd);
            if (it == folders_.end()) continue;
            if (e->mask & IN_IGNORED) {
                // The folder went away; a later watch() adds it again.
                folders_.erase(it);
                continue;
            }
            if (e->len == 0) continue;
            auto name = it->second.names.find(upper(e->name));
            if (name != it->second.names.end()) arrived_.push_back(name->second);
        }
    }
    // Told after the events are read: what the callback does may add watches.
    if (!arrived_.empty()) tell_.schedule();
}

void device_watch::tell_arrivals() {
    for (const auto& path : std::exchange(arrived_, {})) on_arrival_(path);
}

}  // namespace pelorine::player
