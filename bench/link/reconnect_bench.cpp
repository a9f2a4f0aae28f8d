// Measures a real host waiting for its phone:
// - from the port's device reappearing (its link re-pointed at a new pty) to the first command
//   answered, over many hang-up and return cycles (median; target under 100 ms);
// - from BlueZ handing over a connection (NewConnection, through the BlueZ stand-in on a private
//   system bus) to the first command answered (median; target under 100 ms);
// - the processor time of the host while it waits with no device (target under 0.1% of a core);
// - SIGTERM to exit with the link active.
// Usage: build/bin/reconnect_bench [--samples N] [--wait-seconds S]

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "player/dbus/bus.h"
#include "tests/dbus/private_bus.h"
#include "tests/e2e/e2e_support.h"

namespace {

using namespace std::chrono;
using steady = steady_clock;
namespace fs = std::filesystem;

double ms_since(steady::time_point t) { return duration<double, std::milli>(steady::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // For an even count this is the upper of the two middle values: 20 samples give v[10], the
    // 11th smallest. No samples give 0.
    return v.empty() ? 0 : v[v.size() / 2];
}

void print_line(const char* what, const std::vector<double>& v) {
    auto sorted = v;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%-44s median %7.1f ms   worst %7.1f ms   (%zu samples)\n", what, median(v),
                sorted.empty() ? 0 : sorted.back(), v.size());
}

/// Sends CHCK and waits for its "Y"; false when none came.
bool check(phone::phone_link& phone) {
    // The error text is dropped: a reply that is missing, later than 10 s or other than "Y" just
    // gives false.
    std::string error;
    return e2e::round_trip(phone, e2e::bytes_of("CHCK"), phone::reply_kind::check, error, milliseconds(10000)) ==
           e2e::bytes_of("Y");
}

void point_at(const fs::path& port, const std::string& target) {
    // The new link is made under a second name and renamed over the port, which replaces it in one
    // step, so the host never finds a half-made port. A staged link left over is removed first,
    // since create_symlink fails on an existing name.
    fs::path staged = port.string() + ".new";
    fs::remove(staged);
    fs::create_symlink(target, staged);
    fs::rename(staged, port);
}

std::vector<double> device_reappearing(int samples) {
    e2e::rig r;
    fs::create_directories(r.music);
    const fs::path port = r.dir.path() / "phone-port";
    point_at(port, r.phone.slave_path());
    e2e::host_process host(r.host_args(true, port.string()));
    if (!host.wait_for_line("Activated", seconds(30))) throw std::runtime_error("the host did not connect");
    std::vector<double> out;
    for (int i = 1; i <= samples; ++i) {
        // The port goes before the old pty is closed, so a host that retries at once finds no
        // device instead of the dead one.
        fs::remove(port);
        { phone::phone_link gone = std::move(r.phone); }
        // By cycle i the host has lost the link i times, so i goes along as the count and a line
        // from an earlier cycle is not enough.
        if (!host.wait_for_line("Connection lost", seconds(30), i)) throw std::runtime_error("no hang-up seen");
        r.phone = e2e::rig::make_pty();
        // The new pty already exists here, so the figure leaves out making it. It covers the host
        // noticing the link, opening the slave and answering CHCK; the poll for the peer adds
        // steps of about 0.5 ms.
        auto start = steady::now();
        point_at(port, r.phone.slave_path());
        while (!r.phone.peer_present() && ms_since(start) < 30000) std::this_thread::sleep_for(microseconds(500));
        if (!check(r.phone)) throw std::runtime_error("no answer after the device came back");
        out.push_back(ms_since(start));
    }
    host.signal(SIGTERM);
    host.wait_exit(seconds(30));
    return out;
}

class stand_in {
public:
    // The process is declared before the control connection, so it starts first and is destroyed
    // last. Waiting for "ready" keeps connect() from calling a service that is not up yet.
    explicit stand_in(const std::string& address)
        : process_(SYSTEM_PYTHON, {BLUEZ_STAND_IN}, options(address)),
          control_(dbus_tests::private_bus::connect_to(address)) {
        if (!process_.wait_for_line("ready", seconds(30))) throw std::runtime_error("no BlueZ stand-in");
    }
    bool registered() const { return process_.wait_for_line("RegisterProfile", seconds(30)).has_value(); }
    bool connect(int fd, const char* device) {
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        // The "h" argument puts a duplicate of fd into the message, so the caller still owns its
        // own descriptor and has to close it.
        int r = sd_bus_call_method(control_.get(), "org.bluez", "/org/pelorine/stand_in", "org.pelorine.StandIn",
                                   "Connect", &error, &reply, "hs", fd, device);
        const char* text = nullptr;
        // text points into reply, so it is compared before the reply is released. A failed call
        // leaves r negative and the message is not read.
        bool ok = r >= 0 && sd_bus_message_read(reply, "s", &text) > 0 && std::string(text) == "ok";
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return ok;
    }

private:
    static test_support::child_options options(const std::string& address) {
        test_support::child_options o;
        o.env = {"DBUS_SYSTEM_BUS_ADDRESS=" + address};
        return o;
    }
    test_support::child_process process_;
    pelorine::player::dbus::unique_bus control_;
};

std::vector<double> new_connection(int samples) {
    dbus_tests::private_bus bus;
    stand_in bluez(bus.address());
    e2e::rig r;
    fs::create_directories(r.music);
    e2e::host_process host(r.host_args(true, "bluetooth"), {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()});
    // The profile has to be registered before the first connect, or there would be no one to hand
    // the socket to.
    if (!bluez.registered()) throw std::runtime_error("the profile was not registered");
    std::vector<double> out;
    for (int i = 1; i <= samples; ++i) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        auto phone = phone::phone_link::adopt(fds[0]);
        auto start = steady::now();
        bool ok = bluez.connect(fds[1], "/org/bluez/hci0/dev_00_11_22_33_44_55");
        ::close(fds[1]);
        if (!ok || !check(phone)) throw std::runtime_error("the phone was not served");
        out.push_back(ms_since(start));
        { phone::phone_link gone = std::move(phone); }
        if (!host.wait_for_line("Connection lost", seconds(30), static_cast<std::size_t>(i)))
            throw std::runtime_error("no hang-up seen");
    }
    host.signal(SIGTERM);
    host.wait_exit(seconds(30));
    return out;
}

double waiting_cpu_percent(int seconds_to_wait) {
    e2e::rig r;
    fs::create_directories(r.music);
    // Nothing creates this path, so the host stays without a device for the whole measurement.
    e2e::host_process host(r.host_args(true, (r.dir.path() / "no-phone-yet").string()));
    if (!host.wait_for_line("Deactivated", seconds(30))) throw std::runtime_error("the host did not start");
    // Read only after "Deactivated", which leaves the processor time of starting up out of the
    // difference.
    auto before = host.cpu_time();
    std::this_thread::sleep_for(seconds(seconds_to_wait));
    auto used = host.cpu_time() - before;
    host.signal(SIGTERM);
    host.wait_exit(seconds(30));
    // The divisor takes the wait in milliseconds: 30 ms used over 60 s is 100 * 30 / 60000 = 0.05
    // percent.
    return 100.0 * static_cast<double>(used.count()) / (1000.0 * seconds_to_wait);
}

std::vector<double> sigterm_to_exit(int samples) {
    std::vector<double> out;
    for (int i = 0; i < samples; ++i) {
        // SIGTERM ends the host, so each sample needs a new rig and process; their start lies
        // before the clock.
        e2e::rig r;
        fs::create_directories(r.music);
        e2e::host_process host(r.host_args());
        if (!host.wait_for_line("Activated", seconds(30)) || !r.phone.wait_for_peer(seconds(30)))
            throw std::runtime_error("the host did not connect");
        auto start = steady::now();
        host.signal(SIGTERM);
        if (!host.wait_exit(seconds(30))) throw std::runtime_error("the host did not exit");
        out.push_back(ms_since(start));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 20;
    int wait_seconds = 60;
    // Options are read in pairs, so a last option without a value is ignored. atoi gives 0 for
    // text that is no number, which max raises to 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--samples")) samples = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--wait-seconds")) wait_seconds = std::max(1, std::atoi(argv[i + 1]));
    }
    ::signal(SIGPIPE, SIG_IGN);
    try {
        print_line("device reappearing -> first command answered", device_reappearing(samples));
        print_line("NewConnection -> first command answered", new_connection(samples));
        // At most 10 samples, each a full host start: 20 asked for gives 10, 4 gives 4.
        print_line("SIGTERM -> exit, link active", sigterm_to_exit(std::min(samples, 10)));
        std::printf("%-44s %7.3f %% of a core over %d s\n", "CPU while waiting for the phone",
                    waiting_cpu_percent(wait_seconds), wait_seconds);
    } catch (const std::exception& e) {
        // The first failure ends the run with status 1; lines printed for earlier measurements
        // stand.
        std::fprintf(stderr, "reconnect_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
