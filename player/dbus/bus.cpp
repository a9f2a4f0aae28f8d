/*
 * Opens sd-bus connections and keeps them moving from the event loop. A ready descriptor or an
 * expired timer starts a turn, which handles waiting messages and then asks the bus again what to
 * wait for. Losing the connection stops both sources at once, but the owner hears of it in a later
 * loop step.
 */
#include "player/dbus/bus.h"

#include <poll.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace pelorine::player::dbus {
namespace {

/// Bus messages handled in one turn before the loop gets its turn again.
constexpr int max_messages_per_turn = 64;

std::uint64_t monotonic_now_us() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

host::unexpected report(int r) { return host::unexpected(error_text(r)); }

}  // namespace

std::string error_text(int negative_errno) {
    char buf[256];
    // The GNU strerror_r returns the text, which may or may not be buf.
    return ::strerror_r(negative_errno < 0 ? -negative_errno : negative_errno, buf, sizeof buf);
}

host::expected<unique_bus> open_bus(bus_type type) {
    sd_bus* b = nullptr;
    int r = type == bus_type::system ? sd_bus_open_system(&b) : sd_bus_open_user(&b);
    if (r < 0) return report(r);
    return unique_bus(b);
}

host::expected<unique_bus> open_bus_at(const std::string& address) {
    sd_bus* raw = nullptr;
    int r = sd_bus_new(&raw);
    if (r < 0) return report(r);
    // Owned from here on, so a failure in a later step also releases the bus.
    unique_bus b(raw);
    // The address and the client role must be set before the start, since sd-bus refuses to change
    // them on a started connection.
    if ((r = sd_bus_set_address(b.get(), address.c_str())) < 0) return report(r);
    if ((r = sd_bus_set_bus_client(b.get(), 1)) < 0) return report(r);
    if ((r = sd_bus_start(b.get())) < 0) return report(r);
    return b;
}

attachment::attachment(event_loop& loop, sd_bus* bus)
    : bus_(bus), watch_(loop, [this](short) { turn(); }), timer_(loop, [this] { turn(); }), tell_closed_(loop, [this] {
          // The handler is moved to a local first: it may destroy this attachment, and with it the
          // member it came from.
          auto handler = std::move(on_closed_);
          on_closed_ = nullptr;
          if (handler) handler();
      }) {
    process();
    refresh();
}

// The watch, the timer and a close not yet told unregister themselves.
attachment::~attachment() = default;

void attachment::turn() {
    process();
    refresh();
}

bool attachment::is_open() const { return !closed_ && sd_bus_is_open(bus_) > 0; }

void attachment::process() {
    if (closed_) return;
    // Messages left over after the limit are not stranded: sd-bus then reports a time-out already
    // due, so refresh() sets the timer to zero and another turn follows.
    for (int i = 0; i < max_messages_per_turn; ++i) {
        int r = sd_bus_process(bus_, nullptr);
        if (r <= 0) break;
    }
}

void attachment::refresh() {
    if (closed_) return;
    if (sd_bus_is_open(bus_) <= 0) {
        closed();
        return;
    }
    int fd = sd_bus_get_fd(bus_);
    int events = sd_bus_get_events(bus_);
    if (fd < 0 || events < 0) {
        closed();
        return;
    }
    // The watch is registered again only when the wanted events change, for example when a queued
    // write adds POLLOUT.
    if (!watch_.active() || static_cast<short>(events) != watched_events_) {
        watched_events_ = static_cast<short>(events);
        // POLLHUP and POLLERR come whatever is asked for; processing then finds the bus closed.
        watch_.open(fd, watched_events_);
    }
    timer_.cancel();
    std::uint64_t due_us = 0;
    // The time-out is an absolute monotonic time in microseconds, with UINT64_MAX for none. One
    // already past must become zero, as the unsigned subtraction would wrap to a huge delay.
    if (sd_bus_get_timeout(bus_, &due_us) > 0 && due_us != UINT64_MAX) {
        std::uint64_t now = monotonic_now_us();
        timer_.schedule(std::chrono::microseconds(due_us > now ? due_us - now : 0));
    }
}

void attachment::closed() {
    if (closed_) return;
    closed_ = true;
    watch_.close();
    timer_.cancel();
    if (on_closed_) tell_closed_.schedule();
}

}  // namespace pelorine::player::dbus
