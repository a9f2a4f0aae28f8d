#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>

#include "host/core.h"
#include "host/helpers.h"
#include "host/services/device_ports.h"

namespace host {

namespace {

constexpr std::string_view default_dev_root = "/dev";

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string upper(std::string_view s) {
    std::string out;
    uAddStringUpper(out, s.data(), s.size());
    return out;
}

/// The entry of dir whose name equals name ignoring case; the smallest such name when several
/// do, so that the choice does not depend on the order of the directory.
std::optional<std::string> find_ignoring_case(const std::string& dir, std::string_view name) {
    DIR* d = ::opendir(dir.empty() ? "/" : dir.c_str());
    if (!d) return std::nullopt;
    std::string wanted = upper(name);
    std::optional<std::string> found;
    while (dirent* e = ::readdir(d)) {
        std::string_view entry = e->d_name;
        if (upper(entry) == wanted && (!found || entry < *found)) found = std::string(entry);
    }
    ::closedir(d);
    return found;
}

/// base (an existing directory, "" for the root) joined with the relative path rel, each
/// component matched exactly first and ignoring case second. Empty when a component is missing.
std::string resolve_under(std::string base, std::string_view rel) {
    std::string exact = base + "/" + std::string(rel);
    if (exists(exact)) return exact;
    while (!rel.empty()) {
        std::size_t slash = rel.find('/');
        std::string_view part = rel.substr(0, slash);
        rel = slash == std::string_view::npos ? std::string_view{} : rel.substr(slash + 1);
        if (part.empty()) continue;
        std::string candidate = base + "/" + std::string(part);
        if (!exists(candidate)) {
            auto match = find_ignoring_case(base, part);
            if (!match) return {};
            candidate = base + "/" + *match;
        }
        base = std::move(candidate);
    }
    return base.empty() ? "/" : base;
}

/// n of "COMn" in any case, n >= 1; nothing for every other name.
std::optional<unsigned> com_number(std::string_view name) {
    if (name.size() < 4 || upper(name.substr(0, 3)) != "COM") return std::nullopt;
    std::string_view digits = name.substr(3);
    unsigned n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc{} || end != digits.data() + digits.size() || n == 0) return std::nullopt;
    return n;
}

/// Why the last device open on this thread failed; see device_open_failure.
thread_local std::string last_device_failure;

/// The reason line for an open of path that failed with error.
std::string failure_text(const std::string& path, int error) {
    std::string text = path + ": " + std::generic_category().message(error);
    if (error == EACCES || error == EPERM) {
        // Serial devices belong to a group (dialout on Debian) whose members may open them.
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && st.st_gid != 0)
            if (const group* g = ::getgrgid(st.st_gid))
                text += std::string(": add yourself to the ") + g->gr_name + " group";
    } else if (error == EBUSY) {
        text += " (another program has the port open)";
    }
    return text;
}

/// The host's own port service, when the host offers one.
service_ptr<device_ports> port_service() {
    auto all = service_enum<device_ports>();
    return all.empty() ? service_ptr<device_ports>() : all.front();
}

int open_flags(std::uint32_t access) {
    bool r = access & GENERIC_READ, w = access & GENERIC_WRITE;
    return r && w ? O_RDWR : w ? O_WRONLY : O_RDONLY;
}

}  // namespace

std::string resolve_device(std::string_view name, std::string_view dev_root) {
    if (name.empty()) return {};
    if (name.front() == '/') return resolve_under({}, name.substr(1));
    std::string root(dev_root);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (auto n = com_number(name)) {
        std::string tty = root + "/ttyS" + std::to_string(*n - 1);
        return exists(tty) ? tty : std::string{};
    }
    return resolve_under(root == "/" ? std::string{} : root, name);
}

std::string resolve_device(std::string_view name) { return resolve_device(name, default_dev_root); }

std::string device_path(std::string_view name) {
    if (name.empty()) return {};
    std::string found = resolve_device(name);
    if (!found.empty()) return found;
    if (name.front() == '/') return std::string(name);
    if (auto n = com_number(name)) return std::string(default_dev_root) + "/ttyS" + std::to_string(*n - 1);
    return std::string(default_dev_root) + "/" + std::string(name);
}

std::string device_open_failure() { return last_device_failure; }

unique_fd uCreateFile(const char* path, std::uint32_t access, std::uint32_t share_mode, void*, std::uint32_t,
                      std::uint32_t, int) {
    if (!path) return {};
    std::string_view p = path;
    bool device = p.starts_with(device_prefix);
    if (device) last_device_failure.clear();
    std::string_view name = device ? p.substr(device_prefix.size()) : std::string_view{};
    auto ports = device ? port_service() : service_ptr<device_ports>();
    if (ports && ports->provides(name)) {
        // A port of the host's own (its Bluetooth profile): the descriptor of the phone's link.
        std::string why;
        unique_fd fd = ports->open(name, why);
        if (!fd) {
            last_device_failure = why;
            errno = ENODEV;
        }
        return fd;
    }
    // Told before the open, so that an arrival right after a failure is not missed.
    if (ports) ports->watch(device_path(name));
    std::string native = device ? resolve_device(name) : native_path(p);
    if (native.empty()) {
        if (device) last_device_failure = failure_text(device_path(name), ENOENT);
        errno = ENOENT;
        return {};
    }
    // Non-blocking: the link paces its reads and writes with poll; a device must not block the
    // open itself either (a modem line waiting for carrier).
    int flags = open_flags(access) | O_CLOEXEC | O_NOCTTY | (device ? O_NONBLOCK : 0);
    unique_fd fd(::open(native.c_str(), flags));
    if (!fd) {
        int error = errno;
        if (device) last_device_failure = failure_text(native, error);
        errno = error;
        return {};
    }
    // Share mode 0 keeps every other opener out: the advisory lock stops those that lock (another
    // uCreateFile, most serial programs), TIOCEXCL stops every other open of a terminal.
    if (::flock(fd.get(), (share_mode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (device) last_device_failure = failure_text(native, EBUSY);
        errno = EBUSY;
        return {};
    }
    if (share_mode == 0 && ::isatty(fd.get())) ::ioctl(fd.get(), TIOCEXCL);
    return fd;
}

}  // namespace host
