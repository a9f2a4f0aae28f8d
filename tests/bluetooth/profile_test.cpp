// The host's Bluetooth profile against a BlueZ stand-in on a private system bus: the registration
// and its options, a phone driving the player over the socket BlueZ hands over, the phone going
// away and another coming, a second phone refused, BlueZ restarting or starting late, and callers
// other than BlueZ turned away. A real `pelorine`; the test keeps the phone's end of each socket
// pair.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/dbus/bus.h"
#include "tests/dbus/private_bus.h"
#include "tests/e2e/e2e_support.h"

namespace bluetooth_tests {
namespace {

using namespace e2e;
namespace dbus = pelorine::player::dbus;
using strings = std::vector<std::string>;

constexpr milliseconds limit{30000};
// Object paths in the form BlueZ gives its devices: the adapter, then the device address with
// underscores. The host's log lines quote them, so the tests search for these same strings.
constexpr const char* phone_one = "/org/bluez/hci0/dev_00_11_22_33_44_55";
constexpr const char* phone_two = "/org/bluez/hci0/dev_66_77_88_99_AA_BB";

/// BlueZ as the test plays it: the stand-in process on the private bus, driven over the bus.
class bluez_stand_in {
public:
    explicit bluez_stand_in(const std::string& address)
        : process_(SYSTEM_PYTHON, {BLUEZ_STAND_IN}, options(address)),
          control_(dbus_tests::private_bus::connect_to(address)) {
        if (!process_.wait_for_line("ready", limit)) throw std::runtime_error("the BlueZ stand-in did not start");
    }

    /// The first registration line, once it came.
    std::optional<std::string> registration(std::size_t count = 1) const {
        std::optional<std::string> line;
        process_.wait_for(
            [&](const strings& lines) {
                std::size_t seen = 0;
                for (const auto& l : lines)
                    if (l.rfind("RegisterProfile ", 0) == 0 && ++seen == count) line = l;
                return line.has_value();
            },
            limit);
        return line;
    }

    /// Hands a new connection from `device` to the registered profile: "ok" or the error's name.
    std::string connect(int fd, const char* device) { return call("Connect", "hs", fd, device); }
    // The replies have the same form as those of `connect`, because both go through `call`.
    std::string disconnect(const char* device) { return call("Disconnect", "s", device); }

    void stop() {
        process_.signal(SIGTERM);
        process_.wait_exit();
    }

private:
    static test_support::child_options options(const std::string& address) {
        test_support::child_options o;
        o.env = {"DBUS_SYSTEM_BUS_ADDRESS=" + address};
        o.merge_stderr = true;
        return o;
    }

    template <class... A>
    std::string call(const char* method, const char* signature, A... args) {
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call_method(control_.get(), "org.bluez", "/org/pelorine/stand_in", "org.pelorine.StandIn",
                                   method, &error, &reply, signature, args...);
        // Takes over the reply so that it is released on return. `text` points into that message,
        // so it must be copied to `out` while `own` is alive.
        dbus::unique_message own(reply);
        std::string out = r < 0 ? std::string("call failed: ") + (error.name ? error.name : "?") : "";
        const char* text = nullptr;
        if (r >= 0 && sd_bus_message_read(reply, "s", &text) > 0) out = text;
        sd_bus_error_free(&error);
        return out;
    }

    test_support::child_process process_;
    dbus::unique_bus control_;
};

/// A socket pair: the host gets one end through BlueZ, the test keeps the other as the phone.
struct phone_socket {
    phone_socket() {
        // fds[0] becomes the phone and fds[1] the host's end. SOCK_CLOEXEC keeps child processes
        // started later from inheriting either one, since an inherited copy would hold the socket
        // open after the test closed its own.
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        phone.emplace(phone::phone_link::adopt(fds[0]));
        host_end = fds[1];
    }
    ~phone_socket() {
        // Applies to a socket that was never handed over, such as that of a refused phone.
        if (host_end >= 0) ::close(host_end);
    }
    /// The host's end, once handed over, is the host's; the test's copy goes.
    void handed_over() {
        ::close(host_end);
        // Keeps the destructor from closing the same number again, which by then could belong to
        // another descriptor.
        host_end = -1;
    }
    std::optional<phone::phone_link> phone;
    int host_end = -1;
};

class profile_test : public ::testing::Test {
protected:
    // Writing to a socket whose other end is closed would otherwise kill the test process with
    // SIGPIPE. Ignored, the write fails with an error instead.
    void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

    void start_host() {
        // The variable sends the host's system bus connection to the private bus, so the tests
        // need no real BlueZ and do not touch one.
        auto args = r.host_args(true, "bluetooth");
        host = std::make_unique<host_process>(args, strings{"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()});
    }

    /// A phone connects through BlueZ and the link comes up (the `count`th activation).
    std::unique_ptr<phone_socket> connect_phone(const char* device, std::size_t count = 1) {
        // The profile must be registered before BlueZ can hand over a socket. The host's output
        // accumulates, so a second phone has to wait for the second "Activated" line; with a count
        // of 1 the line of the first phone would match at once.
        auto s = std::make_unique<phone_socket>();
        EXPECT_TRUE(bluez->registration()) << "the profile was never registered\n" << dump();
        EXPECT_EQ(bluez->connect(s->host_end, device), "ok") << dump();
        s->handed_over();
        EXPECT_TRUE(host->wait_for_line("Activated", limit, count)) << dump();
        return s;
    }

    // Sends CHCK and expects the single byte Y, which shows that the link works in both directions
    // at that moment.
    void expect_checks(phone::phone_link& phone) {
        std::string error;
        EXPECT_EQ(round_trip(phone, bytes_of("CHCK"), phone::reply_kind::check, error), bytes_of("Y"))
            << error << dump();
    }

    std::size_t count_of(const std::string& line) const {
        // Compares whole lines, so a message with any further text does not count.
        auto lines = host->lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    void stop_host() {
        // The host must exit by itself with status 0 after SIGTERM. The fatal assertion guards the
        // dereference below, but it leaves only this helper and not the test that called it.
        host->signal(SIGTERM);
        auto status = host->wait_exit(limit);
        ASSERT_TRUE(status) << dump();
        EXPECT_EQ(*status, 0) << dump();
        EXPECT_EQ(count_of("ERROR : Couldn't set timeouts on port, check your settings"), 0u) << dump();
    }

    std::string dump() const {
        std::string out = "host output:\n";
        // May be called before the host is started, and then gives only the heading.
        if (host)
            for (auto& l : host->lines()) out += "  " + l + "\n";
        return out;
    }

    dbus_tests::private_bus bus;
    rig r;
    std::unique_ptr<bluez_stand_in> bluez;
    std::unique_ptr<host_process> host;
};

TEST_F(profile_test, RegistersTheSerialPortProfileAndServesAPhoneOverItsSocket) {
    bluez = std::make_unique<bluez_stand_in>(bus.address());
    start_host();
    auto registration = bluez->registration();
    ASSERT_TRUE(registration) << dump();
    // The parts are searched for separately, so their order in the line and any fields between
    // them do not matter. Within a part the match is exact, including the order of the option keys
    // and the D-Bus type of each value.
    for (const char* part : {
             R"("uuid": "00001101-0000-1000-8000-00805f9b34fb")",
             R"("path": "/org/pelorine/serial_port")",
             R"("options": {"Channel": 1, "Name": "Pelorine", "RequireAuthentication": true, )"
             R"("RequireAuthorization": false, "Role": "server"})",
             R"("types": {"Channel": "UInt16", "Name": "String", "RequireAuthentication": "Boolean", )"
             R"("RequireAuthorization": "Boolean", "Role": "String"})",
         })
        EXPECT_NE(registration->find(part), std::string::npos) << part << "\nin " << *registration;
    // No phone yet: the host says why and waits.
    ASSERT_TRUE(host->wait_for_line("Deactivated", limit)) << dump();
    EXPECT_EQ(count_of("ERROR : Could not connect!"), 1u) << dump();

    auto s = connect_phone(phone_one);
    expect_checks(*s->phone);
    // The player answers over the socket: INFO is a reply of its own kind.
    std::string error;
    // Only the arrival of a complete INFO reply is checked here, not its content.
    EXPECT_TRUE(round_trip(*s->phone, bytes_of("INFO"), phone::reply_kind::info, error)) << error;
    EXPECT_EQ(count_of("Bluetooth: phone connected (" + std::string(phone_one) + ")"), 1u) << dump();
    stop_host();
}

TEST_F(profile_test, APhoneLeavesAndAnotherIsServed) {
    bluez = std::make_unique<bluez_stand_in>(bus.address());
    start_host();
    auto first = connect_phone(phone_one);
    expect_checks(*first->phone);

    first.reset();
    // The host must have let go of the first phone before the second connects, because a phone
    // that comes while another is served is refused.
    ASSERT_TRUE(host->wait_for_line("Connection lost", limit)) << dump();
    auto second = connect_phone(phone_two, 2);
    expect_checks(*second->phone);

    // Many more phones come and go: no descriptor is left behind in the host.
    const std::string fds = "/proc/" + std::to_string(host->pid()) + "/fd";
    // Counts the entries in the host's /proc descriptor directory, which holds one for each open
    // descriptor.
    auto count_fds = [&] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fds)) ++n;
        return n;
    };
    // Taken with one phone connected and answered, the same state as at the second count, so the
    // two numbers can be compared directly.
    const auto before = count_fds();
    // Two activations and one loss are already in the output. Cycle 2 thus waits for the second
    // "Connection lost" and the third "Activated", and the last, cycle 21, for the 21st loss and
    // the 22nd activation: twenty phones in all.
    for (std::size_t cycle = 2; cycle < 22; ++cycle) {
        second.reset();
        ASSERT_TRUE(host->wait_for_line("Connection lost", limit, cycle)) << dump();
        second = connect_phone(cycle % 2 ? phone_one : phone_two, cycle + 1);
    }
    expect_checks(*second->phone);
    EXPECT_EQ(count_fds(), before);
    stop_host();
}

TEST_F(profile_test, ASecondPhoneIsRefusedWhileOneIsServed) {
    bluez = std::make_unique<bluez_stand_in>(bus.address());
    start_host();
    auto first = connect_phone(phone_one);

    // Never handed over, so its destructor closes the host's end as well.
    phone_socket second;
    EXPECT_EQ(bluez->connect(second.host_end, phone_two), "org.bluez.Error.Rejected");
    ASSERT_TRUE(host->wait_for(
        [&](const strings& lines) {
            // Only the beginning is compared, since the line may go on after the device path.
            return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
                return l.rfind(std::string("Bluetooth: refused ") + phone_two, 0) == 0;
            });
        },
        limit))
        << dump();
    expect_checks(*first->phone);
    stop_host();
}

TEST_F(profile_test, BlueZDisconnectingThePhoneEndsTheLink) {
    bluez = std::make_unique<bluez_stand_in>(bus.address());
    start_host();
    auto first = connect_phone(phone_one);
    // The test keeps the phone's end open, so it is BlueZ's request that ends the link and not a
    // hang-up on the socket.
    EXPECT_EQ(bluez->disconnect(phone_one), "ok");
    ASSERT_TRUE(host->wait_for_line("Connection lost", limit)) << dump();
    stop_host();
}

TEST_F(profile_test, BlueZRestartingIsFollowedByANewRegistration) {
    bluez = std::make_unique<bluez_stand_in>(bus.address());
    start_host();
    ASSERT_TRUE(bluez->registration()) << dump();
    bluez->stop();
    ASSERT_TRUE(host->wait_for_line("Bluetooth: BlueZ left the system bus; waiting for it to come back", limit))
        << dump();

    bluez = std::make_unique<bluez_stand_in>(bus.address());
    ASSERT_TRUE(bluez->registration()) << dump();
    auto s = connect_phone(phone_one);
    expect_checks(*s->phone);
    stop_host();
}

TEST_F(profile_test, HostStartedBeforeBlueZWaitsForIt) {
    start_host();
    ASSERT_TRUE(
        host->wait_for_line("Bluetooth: BlueZ is not running (no org.bluez on the system bus); waiting for it", limit))
        << dump();
    // The host is already running and waiting, so this registration can only come from its
    // noticing that BlueZ appeared.
    bluez = std::make_unique<bluez_stand_in>(bus.address());
    ASSERT_TRUE(bluez->registration()) << dump();
    auto s = connect_phone(phone_one);
    expect_checks(*s->phone);
    stop_host();
}

TEST_F(profile_test, OnlyAStreamSocketIsTakenAsAPhone) {
    bluez = std::make_unique<bluez_stand_in>(bus.address());
    start_host();
    ASSERT_TRUE(bluez->registration()) << dump();
    struct row {
        const char* what;
        std::function<int()> make;
    };
    // Holds the other ends open until all rows are done, so that a descriptor is refused for its
    // kind and not because its peer has closed.
    std::vector<int> keep;
    const std::vector<row> rows{
        {"a pipe",
         [&] {
             int fds[2];
             if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
             keep.push_back(fds[1]);
             return fds[0];
         }},
        {"a datagram socket",
         [&] {
             int fds[2];
             if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
             keep.push_back(fds[1]);
             return fds[0];
         }},
        {"a file", [] { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }},
    };
    // Refusal lines stay in the output, so the nth row waits for n of them. Waiting for just one
    // would let the later rows pass on the line of the first.
    std::size_t refusals = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const int fd = r.make();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(bluez->connect(fd, phone_two), "org.bluez.Error.Rejected");
        ::close(fd);
        ++refusals;
        ASSERT_TRUE(host->wait_for(
            [&](const strings& lines) {
                return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                           return l.find(std::string("Bluetooth: refused ") + phone_two) != std::string::npos;
                       })) >= refusals;
            },
            limit))
            << dump();
    }
    for (int fd : keep) ::close(fd);
    // None of the refused descriptors may have brought the link up, not even for a moment.
    EXPECT_EQ(count_of("Activated"), 0u) << dump();
    // The link stayed free: a real phone is served.
    auto s = connect_phone(phone_one);
    expect_checks(*s->phone);
    stop_host();
}

TEST_F(profile_test, OnlyBlueZMayHandOverAConnection) {
    bluez = std::make_unique<bluez_stand_in>(bus.address());
    start_host();
    auto registration = bluez->registration();
    ASSERT_TRUE(registration);
    // The host's unique name, from the registration.
    auto at = registration->find(R"("sender": ")");
    ASSERT_NE(at, std::string::npos);
    // Skips the eleven characters of the search text, "sender" with its quotes, the colon, the
    // space and the opening quote. What remains up to the next quote is the name: a sender of
    // ":1.4" gives :1.4.
    at += 11;
    const std::string host_name = registration->substr(at, registration->find('"', at) - at);

    // A connection of its own on the same bus, so its sender name is not that of the connection
    // that owns org.bluez.
    auto intruder = bus.connect();
    phone_socket s;
    sd_bus_error error{};
    // Makes the call BlueZ would make, with a valid device path, a real stream socket and an empty
    // options dictionary (the final 0). The caller is then the only thing left to refuse.
    int r = sd_bus_call_method(intruder.get(), host_name.c_str(), "/org/pelorine/serial_port", "org.bluez.Profile1",
                               "NewConnection", &error, nullptr, "oha{sv}", phone_one, s.host_end, 0);
    EXPECT_LT(r, 0);
    EXPECT_STREQ(error.name, "org.freedesktop.DBus.Error.AccessDenied");
    sd_bus_error_free(&error);
    EXPECT_EQ(count_of("Activated"), 0u) << dump();
    stop_host();
}

}  // namespace
}  // namespace bluetooth_tests
