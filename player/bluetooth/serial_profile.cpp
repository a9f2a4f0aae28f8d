/*
 * Keeps one phone's Bluetooth serial connection for the rest of the player. Starting opens the
 * system bus, exports the profile object and asks who owns org.bluez; the answer, or a later owner
 * change, leads to the registration, after which BlueZ calls back with a socket for each phone.
 * The first usable socket is duplicated, held and watched for a hang-up, and the link receives
 * further duplicates of it. Bus state and phone state are separate: losing the bus clears the
 * former and leaves a held phone alone. Handlers run from the event loop, so none of them may
 * block.
 */
#include "player/bluetooth/serial_profile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace pelorine::player::bluetooth {
namespace {

constexpr const char* bluez_name = "org.bluez";
constexpr const char* rejected_error = "org.bluez.Error.Rejected";

/// A held connection that the phone has left (closed, or shut down its side), seen without
/// reading from it.
bool has_hung_up(int fd) {
    // A timeout of 0 makes this a glance, not a wait. Only POLLRDHUP is asked for, since poll
    // reports the other three unasked; POLLIN is left out, so a phone with unread bytes does not
    // count as gone.
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace

serial_profile::serial_profile(event_loop& loop, console& out, std::function<void()> on_connection)
    : loop_(loop),
      out_(out),
      on_connection_(std::move(on_connection)),
      phone_watch_(loop, [this](short) { drop_phone("Bluetooth: the phone left"); }) {}

serial_profile::~serial_profile() {
    // The slots go before the attachment and the bus (declaration order does the rest).
    pending_register_.reset();
    pending_owner_.reset();
    owner_match_.reset();
    object_slot_.reset();
    attachment_.reset();
}

// Safe to repeat: with an open bus it returns at once, after a loss it clears the remains and
// connects again. It only sends requests, so on return it is still unknown whether BlueZ is there;
// owner_known_ turns true when an answer or an owner change arrives.
void serial_profile::start() {
    if (attachment_ && attachment_->is_open()) return;
    if (attachment_) bus_closed();
    auto opened = dbus::open_bus(dbus::bus_type::system);
    if (!opened) {
        // Said once while it stays the same: every retry of the link comes through here.
        if (opened.error() != bus_error_)
            out_.error("Bluetooth: the system bus cannot be reached (" + opened.error() + ")");
        // The text is kept for open_link() to give as its reason, and as the measure of whether
        // the next failure is news.
        bus_error_ = opened.error();
        bus_.reset();
        return;
    }
    bus_ = std::move(*opened);
    // Forgetting the old error means that a later outage is reported again, even with the same
    // text.
    bus_error_.clear();
    // Static because sd-bus keeps pointing at the table for as long as the object is exported.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Release", "", "", &serial_profile::on_release, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("NewConnection", "oha{sv}", "", &serial_profile::on_new_connection, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("RequestDisconnection", "o", "", &serial_profile::on_request_disconnection,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus_.get(), &slot, object_path, "org.bluez.Profile1", vtable, this) >= 0)
        object_slot_.reset(slot);
    slot = nullptr;
    // The subscription is sent before the owner is asked for, so a BlueZ that starts between the
    // two is not missed. If both then report the same owner, bluez_appeared() ignores the second.
    if (sd_bus_match_signal_async(bus_.get(), &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameOwnerChanged", &serial_profile::on_owner_changed,
                                  nullptr, this) >= 0)
        owner_match_.reset(slot);
    // Who owns org.bluez now; the answer starts the registration. Asked without waiting: the
    // first connection to the bus daemon may take its time, and the loop is the whole player.
    sd_bus_slot* slot_owner = nullptr;
    if (sd_bus_call_method_async(bus_.get(), &slot_owner, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetNameOwner", &serial_profile::on_owner_reply, this, "s",
                                 bluez_name) >= 0)
        pending_owner_.reset(slot_owner);
    attachment_ = std::make_unique<dbus::attachment>(loop_, bus_.get());
    attachment_->on_closed([this] {
        out_.error("Bluetooth: the connection to the system bus was lost");
        bus_closed();
    });
}

// Puts the bus side back to its state before the first start(): slots first, then the attachment,
// then the connection they belong to. phone_ stays, because its socket does not depend on the bus;
// an open link keeps working, and open_link() can still hand out duplicates.
void serial_profile::bus_closed() {
    pending_register_.reset();
    pending_owner_.reset();
    owner_match_.reset();
    object_slot_.reset();
    attachment_.reset();
    bus_.reset();
    bluez_owner_.clear();
    registered_ = false;
    told_absent_ = false;
    owner_known_ = false;
}

// Every attempt first tries to bring the bus up, which makes the link's retries the way back after
// a loss. A held phone is enough even with no bus; otherwise the reasons are tested from the
// outside in: no bus, no answer yet, no BlueZ, no phone.
host::expected<host::unique_fd> serial_profile::open_link() {
    start();
    // The watch reports a hang-up only when the loop gets to it, so a phone that has just left is
    // caught here before its dead socket is handed out.
    if (phone_ && has_hung_up(phone_.get())) drop_phone("Bluetooth: the phone left");
    if (phone_) {
        // The duplicate shares the socket and its non-blocking flag with the held descriptor. When
        // the link closes its copy the phone stays connected, so the port can be opened again
        // without the phone dialling anew.
        host::unique_fd link(::fcntl(phone_.get(), F_DUPFD_CLOEXEC, 0));
        if (!link)
            return host::unexpected("bluetooth: the phone's connection cannot be shared (" + dbus::error_text(errno) +
                                    ")");
        return link;
    }
    if (!bus_) return host::unexpected("bluetooth: the system bus cannot be reached (" + bus_error_ + ")");
    if (!owner_known_) return host::unexpected("bluetooth: waiting for the system bus to say whether BlueZ is running");
    if (bluez_owner_.empty())
        return host::unexpected("bluetooth: BlueZ is not running (no org.bluez on the system bus)");
    return host::unexpected("bluetooth: no phone connected yet (pair and trust the phone, then connect from its app)");
}

// Compares unique bus names, so with bluez_owner_ at ":1.7" a call from ":1.9" is refused. While
// no owner is known every caller is refused, BlueZ included. The vtable lets unprivileged callers
// in, which leaves this test to each handler.
bool serial_profile::from_bluez(sd_bus_message* m, sd_bus_error* error) const {
    const char* sender = sd_bus_message_get_sender(m);
    if (sender && !bluez_owner_.empty() && bluez_owner_ == sender) return true;
    sd_bus_error_set_const(error, "org.freedesktop.DBus.Error.AccessDenied", "Only BlueZ may call this profile");
    return false;
}

// The checks run in order: caller, kind of socket, room for a phone. A refusal fills error and
// returns a negative value, which sd-bus sends back as the error reply; nothing held has changed
// by then, except that a phone found to have left is dropped.
int serial_profile::on_new_connection(sd_bus_message* m, void* self_ptr, sd_bus_error* error) {
    auto& self = *static_cast<serial_profile*>(self_ptr);
    if (!self.from_bluez(m, error)) return -EACCES;
    const char* device = nullptr;
    int fd = -1;
    // The descriptor read with "h" still belongs to the message and is closed with it. The
    // trailing property dictionary is not read.
    int r = sd_bus_message_read(m, "oh", &device, &fd);
    if (r < 0) return r;
    // BlueZ hands over an RFCOMM stream socket. Anything else (a pipe, a datagram socket, a file)
    // would hold the link without being a phone, and keep real phones out.
    int type = 0;
    socklen_t type_size = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 || type != SOCK_STREAM) {
        self.out_.print(std::string("Bluetooth: refused ") + device + ": what came is not a stream socket");
        sd_bus_error_set_const(error, rejected_error, "Not a stream socket");
        return -EINVAL;
    }
    // Without this, a phone that lost its connection and came straight back would be turned away
    // as a second one, because its old socket had not yet been noticed as dead.
    if (self.phone_ && has_hung_up(self.phone_.get())) self.drop_phone("Bluetooth: the phone left");
    if (self.phone_) {
        // The message owns fd; refusing closes the connection on BlueZ's side.
        self.out_.print(std::string("Bluetooth: refused ") + device + ": a phone is connected already (" +
                        self.phone_device_ + ")");
        sd_bus_error_set_const(error, rejected_error, "One phone at a time");
        return -EBUSY;
    }
    // A duplicate is needed to outlive the message. Close-on-exec keeps it from leaking into
    // programs the player starts.
    host::unique_fd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own) return -errno;
    ::fcntl(own.get(), F_SETFL, ::fcntl(own.get(), F_GETFL) | O_NONBLOCK);
    self.phone_ = std::move(own);
    self.phone_device_ = device;
    // POLLRDHUP and the hang-ups poll reports anyway: the phone leaving, seen without reading.
    self.phone_watch_.open(self.phone_.get(), POLLRDHUP);
    self.out_.print(std::string("Bluetooth: phone connected (") + device + ")");
    r = sd_bus_reply_method_return(m, "");
    // Posted rather than called, so the listener runs from the loop after this handler is done and
    // the reply is queued; it can then call open_link() and find the phone in place.
    if (self.on_connection_) self.loop_.post(self.on_connection_);
    return r;
}

int serial_profile::on_request_disconnection(sd_bus_message* m, void* self_ptr, sd_bus_error* error) {
    auto& self = *static_cast<serial_profile*>(self_ptr);
    if (!self.from_bluez(m, error)) return -EACCES;
    const char* device = nullptr;
    int r = sd_bus_message_read(m, "o", &device);
    if (r < 0) return r;
    // A request for some other device is still answered with success, but leaves the held phone
    // alone.
    if (self.phone_ && self.phone_device_ == device) {
        // Shutting the socket down ends the link's reads too (it holds a duplicate).
        ::shutdown(self.phone_.get(), SHUT_RDWR);
        self.drop_phone("Bluetooth: BlueZ asked to disconnect the phone");
    }
    return sd_bus_reply_method_return(m, "");
}

int serial_profile::on_release(sd_bus_message* m, void* self_ptr, sd_bus_error* error) {
    auto& self = *static_cast<serial_profile*>(self_ptr);
    if (!self.from_bluez(m, error)) return -EACCES;
    // A phone already connected is kept; releasing the profile concerns new connections.
    self.registered_ = false;
    self.out_.print("Bluetooth: BlueZ released the serial port profile");
    return sd_bus_reply_method_return(m, "");
}

int serial_profile::on_owner_changed(sd_bus_message* m, void* self_ptr, sd_bus_error*) {
    auto& self = *static_cast<serial_profile*>(self_ptr);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    // The match covers every name on the bus, so clients coming and going end up here too and are
    // passed over.
    if (std::string_view(name) != bluez_name) return 0;
    self.owner_known_ = true;
    // The bus sends an empty new owner when a name is given up. A BlueZ restart may thus arrive as
    // two signals, first gone and then appeared.
    if (new_owner && *new_owner)
        self.bluez_appeared(new_owner);
    else
        self.bluez_gone();
    return 0;
}

int serial_profile::on_owner_reply(sd_bus_message* m, void* self_ptr, sd_bus_error*) {
    auto& self = *static_cast<serial_profile*>(self_ptr);
    self.pending_owner_.reset();
    self.owner_known_ = true;
    const char* owner = nullptr;
    // An error reply is the normal answer when nobody owns the name, so it is treated as absence
    // and not reported as a failure.
    if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "s", &owner) > 0 && owner)
        self.bluez_appeared(owner);
    else
        self.bluez_gone();
    return 0;
}

// A changed unique name means a new BlueZ process that knows nothing of the profile: going from
// ":1.7" to ":1.42" registers again, while hearing ":1.7" twice does nothing.
void serial_profile::bluez_appeared(const std::string& owner) {
    if (owner == bluez_owner_) return;
    // Read before the flag is cleared below. The return is announced only if the absence was, so a
    // BlueZ present from the start goes unmentioned.
    const bool again = told_absent_;
    bluez_owner_ = owner;
    registered_ = false;
    told_absent_ = false;
    if (again) out_.print("Bluetooth: BlueZ is running");
    register_profile();
}

// Dropping the pending slot cancels a registration still waiting for its reply. was_there has to
// be taken before the owner is cleared, as it selects between "left" and "not running".
void serial_profile::bluez_gone() {
    const bool was_there = !bluez_owner_.empty();
    bluez_owner_.clear();
    registered_ = false;
    pending_register_.reset();
    if (told_absent_) return;
    told_absent_ = true;
    out_.print(was_there ? "Bluetooth: BlueZ left the system bus; waiting for it to come back"
                         : "Bluetooth: BlueZ is not running (no org.bluez on the system bus); waiting for it");
}

// Sends the request and returns; the outcome reaches on_register_reply(). The 5 in the options is
// the number of dictionary entries, each a key, a type and a value, and must change along with
// them.
void serial_profile::register_profile() {
    if (!bus_) return;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus_.get(), &raw, bluez_name, "/org/bluez", "org.bluez.ProfileManager1",
                                       "RegisterProfile") < 0)
        return;
    dbus::unique_message call(raw);
    // BlueZ's own defaults for this UUID differ (authorization, channel), so every option that
    // matters is given.
    int r = sd_bus_message_append(call.get(), "os", object_path, uuid);
    if (r >= 0)
        r = sd_bus_message_append(call.get(), "a{sv}", 5, "Name", "s", "Pelorine", "Role", "s", "server", "Channel",
                                  "q", std::uint16_t{1}, "RequireAuthentication", "b", 1, "RequireAuthorization", "b",
                                  0);
    if (r < 0) return;
    sd_bus_slot* slot = nullptr;
    // Keeping the slot lets bluez_gone() or bus_closed() cancel the reply. A timeout of 0 selects
    // the sd-bus default.
    if (sd_bus_call_async(bus_.get(), &slot, call.get(), &serial_profile::on_register_reply, this, 0) >= 0)
        pending_register_.reset(slot);
    if (attachment_) attachment_->refresh();
}

int serial_profile::on_register_reply(sd_bus_message* m, void* self_ptr, sd_bus_error*) {
    auto& self = *static_cast<serial_profile*>(self_ptr);
    self.pending_register_.reset();
    const sd_bus_error* e = sd_bus_message_get_error(m);
    // AlreadyExists counts as success.
    if (!e || sd_bus_error_has_name(e, "org.bluez.Error.AlreadyExists")) {
        self.registered_ = true;
        self.out_.print("Bluetooth: serial port profile registered with BlueZ (channel 1)");
        return 0;
    }
    // BlueZ gone in the meantime: its return is awaited through NameOwnerChanged.
    if (sd_bus_error_has_name(e, "org.freedesktop.DBus.Error.ServiceUnknown") ||
        sd_bus_error_has_name(e, "org.freedesktop.DBus.Error.NameHasNoOwner")) {
        self.bluez_gone();
        return 0;
    }
    // Other refusals are reported and not retried on the spot: the next attempt comes with a new
    // owner of org.bluez or a new bus connection.
    self.out_.error(std::string("Bluetooth: BlueZ refused the serial port profile: ") + e->name +
                    (e->message ? std::string(" (") + e->message + ")" : std::string()));
    return 0;
}

// The watch closes before the descriptor, so the loop never polls a number that is closed or
// already reused. With no phone held nothing is printed, so a second call for the same departure
// is silent.
void serial_profile::drop_phone(const char* line) {
    phone_watch_.close();
    if (!phone_) return;
    phone_.reset();
    phone_device_.clear();
    out_.print(line);
}

}  // namespace pelorine::player::bluetooth
