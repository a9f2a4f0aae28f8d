#include "link/bluetooth_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "host/core.h"

namespace pelorine {

namespace {

/// Linux gives the slaves of pseudo-terminals (/dev/pts/N) these major device numbers.
constexpr unsigned first_pty_slave_major = 136;
constexpr unsigned last_pty_slave_major = 143;

bool is_pty_slave(const struct stat& st) {
    return S_ISCHR(st.st_mode) && major(st.st_rdev) >= first_pty_slave_major &&
           major(st.st_rdev) <= last_pty_slave_major;
}

/// The path the pseudo-terminal slave on `fd` has now ("/dev/pts/3"), or `fallback`.
std::string pty_name(int fd, const std::string& fallback) {
    char name[PATH_MAX];
    return ::ttyname_r(fd, name, sizeof name) == 0 ? std::string(name) : fallback;
}

/// Whether `path` names a pseudo-terminal slave directly ("/dev/pts/N", in any letter case) and
/// there is none of that number now. It was there when its path was handed out, so it has gone.
bool names_missing_pty(const std::string& path) {
    constexpr std::string_view folder = "/dev/pts/";
    if (path.size() <= folder.size()) return false;
    for (std::size_t i = 0; i < folder.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(path[i])) != folder[i]) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

bluetooth_connection::bluetooth_connection() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

bluetooth_connection::~bluetooth_connection() { disconnect(); }

bool bluetooth_connection::connect() { return open_port(true); }

bool bluetooth_connection::connect_quietly() { return open_port(false); }

bool bluetooth_connection::open_port(bool announce_failure) {
    disconnect();
    std::uint64_t drained = 0;
    if (wake_fd_) [[maybe_unused]]
        auto n = ::read(wake_fd_.get(), &drained, sizeof drained);
    woken_.store(false);
    hung_up_.store(false);

    // A connect the user asked for opens whatever the port names now.
    if (announce_failure) gone_pty_.reset();

    const std::string line = "Connecting to serial port " + port_name;
    if (announce_failure) host::console::print(line);
    const std::string device = host::device_path(port_name);
    if (refuse_gone_pty(device)) return false;
    std::string path = std::string(host::device_prefix) + port_name;
    handle = host::uCreateFile(path.c_str(), host::GENERIC_READ | host::GENERIC_WRITE, 0, nullptr, host::OPEN_EXISTING,
                               0, 0);
    {
        std::lock_guard lock(reason_mutex_);
        failure_reason_ = handle ? std::string() : host::device_open_failure();
    }
    missing_pty_.clear();
    if (!handle && names_missing_pty(device)) missing_pty_ = device;
    struct stat st {};
    const bool pty = handle && ::fstat(handle.get(), &st) == 0 && is_pty_slave(st);
    // The link may have been re-pointed between the look and the open.
    if (pty && is_gone_pty(device, st.st_rdev)) {
        disconnect();
        refuse_gone_pty(device);
        return false;
    }
    open_pty_.reset();
    if (pty) {
        pty_identity id;
        id.device = st.st_rdev;
        id.path = pty_name(handle.get(), device);
        struct stat link {};
        if (::lstat(device.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            id.via_link = true;
            id.link_file_system = link.st_dev;
            id.link_inode = link.st_ino;
            id.link_changed = link.st_ctim;
        }
        open_pty_ = std::move(id);
    }
    if (handle) {
        // A device that has hung up already (the slave of a pseudo-terminal whose master is gone,
        // still there for a moment) opens but would be lost at the first read: it is not there.
        pollfd p{handle.get(), 0, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            disconnect();
            std::lock_guard lock(reason_mutex_);
            failure_reason_ = host::device_path(port_name) + ": the device has hung up";
        }
    }
    if (!handle) return false;
    // A quiet retry that succeeds shows what a first attempt shows.
    if (!announce_failure) host::console::print(line);

    // A connected socket has no terminal settings to make: it moves bytes unchanged already.
    if (::fstat(handle.get(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        host::console::print("Connected.");
        return true;
    }
    // Raw mode is what the fixed time-outs of a serial port stand for here: bytes pass unchanged
    // and at once (8 bits, no parity, no XON/XOFF, no echo or line editing), and timed_read does
    // the timing. Speed, stop bits and hardware flow control stay as the driver has them; CLOCAL
    // and CREAD are set because without them a line that reports no carrier reads nothing.
    termios tio;
    bool raw = ::tcgetattr(handle.get(), &tio) == 0;
    if (raw) {
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        raw = ::tcsetattr(handle.get(), TCSANOW, &tio) == 0;
    }
    if (raw)
        host::console::print("Connected.");
    else
        host::console::error("Couldn't set timeouts on port, check your settings");
    return true;
}

bool bluetooth_connection::is_gone_pty(const std::string& port_path, dev_t device) const {
    if (!gone_pty_ || gone_pty_->device != device) return false;
    if (!gone_pty_->via_link) return true;
    struct stat link {};
    return ::lstat(port_path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
           link.st_dev == gone_pty_->link_file_system && link.st_ino == gone_pty_->link_inode &&
           link.st_ctim.tv_sec == gone_pty_->link_changed.tv_sec &&
           link.st_ctim.tv_nsec == gone_pty_->link_changed.tv_nsec;
}

bool bluetooth_connection::refuse_gone_pty(const std::string& port_path) {
    if (!gone_pty_) return false;
    struct stat st {};
    if (::stat(port_path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || !is_gone_pty(port_path, st.st_rdev))
        return false;
    std::lock_guard lock(reason_mutex_);
    failure_reason_ = port_path + ": the pseudo-terminal " + gone_pty_->path +
                      " hung up; a new one of that number is another program's, so it is not opened (Connect "
                      "opens the port again)";
    return true;
}

std::string bluetooth_connection::gone_for_good() const {
    if (!missing_pty_.empty())
        return missing_pty_ +
               " is a pseudo-terminal that is gone: the system gives its number to the next program that asks "
               "for one, so the host does not wait for it; Connect tries again";
    if (!gone_pty_ || gone_pty_->via_link) return {};
    return "The pseudo-terminal " + gone_pty_->path +
           " hung up and does not come back: the system gives its number to the next program that asks for one, "
           "so the port is not opened again; Connect opens it";
}

void bluetooth_connection::disconnect() {
    if (open_pty_ && hung_up_.load()) gone_pty_ = open_pty_;
    open_pty_.reset();
    if (!handle) return;
    // The exclusive flag outlives the descriptor on a pseudo-terminal whose master stays open;
    // clearing it lets the port be opened again.
    if (::isatty(handle.get())) ::ioctl(handle.get(), TIOCNXCL);
    handle.reset();
}

void bluetooth_connection::wake() {
    woken_.store(true);
    if (!wake_fd_) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_.get(), &one, sizeof one);
}

std::string bluetooth_connection::failure_reason() const {
    std::lock_guard lock(reason_mutex_);
    return failure_reason_;
}

std::int32_t bluetooth_connection::finished(io_result r) {
    if (r.end == io_end::hung_up) hung_up_.store(true);
    return static_cast<std::int32_t>(r.count);
}

std::int32_t bluetooth_connection::write(const void* data, std::uint32_t length) {
    if (woken_.load() || hung_up_.load()) return 0;
    fd_port port(handle.get(), wake_fd_.get());
    return finished(timed_write(port, data, length));
}

std::int32_t bluetooth_connection::send(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return 0;
    return write(bytes.data(), static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), UINT32_MAX)));
}

std::int32_t bluetooth_connection::read(void* data, std::uint32_t length) {
    if (woken_.load() || hung_up_.load()) return 0;
    fd_port port(handle.get(), wake_fd_.get());
    return finished(timed_read(port, data, length));
}

std::int32_t bluetooth_connection::read_following(void* data, std::uint32_t length) {
    if (woken_.load() || hung_up_.load()) return 0;
    fd_port port(handle.get(), wake_fd_.get());
    return finished(timed_read(port, data, length, read_gap_ms));
}

void bluetooth_connection::set_port(std::string name) { port_name = std::move(name); }

}  // namespace pelorine
