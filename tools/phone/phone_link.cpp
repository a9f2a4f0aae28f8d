/*
 * Moves bytes over one non-blocking descriptor, which may be a device, the master of a
 * pseudo-terminal or an adopted connection. Incoming bytes pass through fill() into pending_, and
 * read_reply() hands them to a framer that takes what belongs to the current reply and leaves the
 * rest for the next one. Waiting is done with poll against steady-clock deadlines, so a change of
 * the wall clock does not disturb it. The object owns its descriptor and closes it when destroyed.
 */
#include "tools/phone/phone_link.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace phone {
namespace {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Clamped at 0 because poll takes a negative time-out as "wait for ever". Fractions of a
// millisecond are cut off, so 0 can come up just before the deadline.
int remaining_ms(steady::time_point deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

bool make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on. cfmakeraw() sets
    // neither of them.
    t.c_cflag |= CLOCAL | CREAD;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// Gives 0 both on time-out and when poll fails. POLLHUP, POLLERR and POLLNVAL can come back
// without being in `wanted`, which peer_present() and fill() rely on.
short poll_events(int fd, short wanted, int timeout_ms) {
    pollfd p{fd, wanted, 0};
    int n;
    do n = ::poll(&p, 1, timeout_ms);
    while (n < 0 && errno == EINTR);
    return n > 0 ? p.revents : 0;
}

}  // namespace

std::optional<phone_link> phone_link::open_device(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Something that is not a terminal has no line settings to change, so it is used as it is.
    if (isatty(fd) && !make_raw(fd)) {
        // The message is built before the close, which could overwrite errno.
        error = "cannot put " + path + " in raw mode: " + std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    return phone_link(fd, "");
}

std::optional<phone_link> phone_link::create_pty(std::string& error) {
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    // The order counts: the slave must be granted and unlocked before it can be opened, and a
    // failure skips the remaining calls.
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    // The master's attributes are the pair's: raw mode here means no echo or line editing on the
    // PC's side even before the PC sets its own.
    if (!make_raw(fd) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        error = std::string("cannot set up the pseudo-terminal: ") + std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    // A slave that was never opened shows no hang-up on the master; one open and close arms it, so
    // that peer_present() tells whether the PC has the port open.
    int probe = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // With the probe closed again nobody holds the slave, so peer_present() answers false until
    // the PC opens it.
    if (probe >= 0) ::close(probe);
    return phone_link(fd, name);
}

// The link owns fd from here on and closes it. Non-blocking mode is essential, because
// discard_input() reads until nothing is left and would otherwise hang there.
phone_link phone_link::adopt(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return phone_link(fd, "");
}

// The source is left with -1, which its destructor skips; otherwise both objects would close the
// same descriptor.
phone_link::phone_link(phone_link&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), slave_path_(std::move(o.slave_path_)), pending_(std::move(o.pending_)) {}

phone_link& phone_link::operator=(phone_link&& o) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        slave_path_ = std::move(o.slave_path_);
        pending_ = std::move(o.pending_);
    }
    return *this;
}

phone_link::~phone_link() {
    if (fd_ >= 0) ::close(fd_);
}

bool phone_link::peer_present() const { return (poll_events(fd_, POLLIN, 0) & POLLHUP) == 0; }

bool phone_link::wait_for_peer(milliseconds limit) const {
    auto deadline = steady::now() + limit;
    for (;;) {
        // Tested before the deadline, so even a limit of 0 looks once.
        if (peer_present()) return true;
        if (steady::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

bool phone_link::wait_for_peer_gone(milliseconds limit) const {
    auto deadline = steady::now() + limit;
    for (;;) {
        if (!peer_present()) return true;
        if (steady::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

// The limit covers the whole call, not each write. After a false return, part of the bytes may
// already have been sent.
bool phone_link::write_all(std::span<const std::uint8_t> bytes, milliseconds limit) {
    auto deadline = steady::now() + limit;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        int left = remaining_ms(deadline);
        if (left == 0) return false;
        // The result is not needed: the next write shows whether there is room or the link has
        // failed.
        poll_events(fd_, POLLOUT, left);
    }
    return true;
}

// Returns after the first successful read without waiting for more, so callers loop. A read that
// gives nothing, as after a hang-up, is tried again until the time is over.
bool phone_link::fill(milliseconds wait) {
    auto deadline = steady::now() + wait;
    for (;;) {
        short ev = poll_events(fd_, POLLIN, remaining_ms(deadline));
        if (ev & POLLIN) {
            std::uint8_t buf[65536];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                pending_.insert(pending_.end(), buf, buf + n);
                return true;
            }
        }
        if (steady::now() >= deadline) return false;
        // A hung-up peer keeps poll returning at once; wait a little instead of spinning.
        if (ev & (POLLHUP | POLLERR | POLLNVAL))
            std::this_thread::sleep_for(std::min(milliseconds(20), milliseconds(remaining_ms(deadline))));
    }
}

reply_result phone_link::read_reply(reply_kind kind, const reply_timeouts& timeouts) {
    reply_framer framer(kind);
    reply_result out;
    for (;;) {
        // Bytes left from an earlier read are fed before any waiting, since they may already hold
        // the entire reply.
        if (!pending_.empty()) {
            std::size_t taken = framer.feed(pending_);
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
        }
        auto status = framer.status();
        if (status == frame_status::complete) {
            out.result = reply_result::outcome::ok;
            break;
        }
        if (status == frame_status::wrong) {
            out.result = reply_result::outcome::wrong_reply;
            break;
        }
        bool quiet_ends = status == frame_status::complete_when_quiet;
        // Each call gets a fresh time allowance, so the time-out limits the gaps between arrivals
        // and not the length of the reply. When the framer could end here, silence means success.
        if (!fill(quiet_ends ? timeouts.quiet : timeouts.reply)) {
            out.result = quiet_ends               ? reply_result::outcome::ok
                         : framer.bytes().empty() ? reply_result::outcome::no_reply
                                                  : reply_result::outcome::short_reply;
            break;
        }
    }
    out.bytes = framer.bytes();
    if (out.result == reply_result::outcome::wrong_reply) {
        // Show the whole unexpected answer, and leave nothing of it for the next reply.
        auto rest = read_until_quiet(timeouts.quiet, timeouts.reply);
        out.bytes.insert(out.bytes.end(), rest.begin(), rest.end());
    }
    return out;
}

// Also returns bytes that were pending before the call, and leaves pending_ empty. Each arrival
// restarts the quiet time, but never past the limit: with quiet 250 and limit 5000, bytes at 4900
// ms leave a last wait of 100 ms.
std::vector<std::uint8_t> phone_link::read_until_quiet(milliseconds quiet, milliseconds limit) {
    auto deadline = steady::now() + limit;
    while (steady::now() < deadline && fill(std::min(quiet, milliseconds(remaining_ms(deadline))))) {
    }
    return std::exchange(pending_, {});
}

// Empties both pending_ and what the system has buffered. Bytes that arrive after the last read
// are not covered.
void phone_link::discard_input() {
    pending_.clear();
    std::uint8_t buf[4096];
    while (::read(fd_, buf, sizeof buf) > 0) {
    }
}

}  // namespace phone
