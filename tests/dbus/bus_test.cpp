// The D-Bus layer on a private bus: calls answered with nothing but the main loop turning (no
// thread), the system bus found through DBUS_SYSTEM_BUS_ADDRESS, a bus that goes away, and no
// descriptor left behind by attaching and detaching.

#include "player/dbus/bus.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tests/dbus/private_bus.h"
#include "tests/support/loop_wait.h"

namespace dbus_tests {
namespace {

using pelorine::player::event_loop;
namespace dbus = pelorine::player::dbus;

// Used on /proc/self/task for threads and /proc/self/fd for descriptors. The iterator has a
// descriptor of its own open while it counts, but that one is in the count before and after alike,
// so comparisons still hold.
std::size_t entries_in(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

using test_support::run_until;

// A negative return makes sd-bus answer the caller with an error reply. text points into the
// message, which sd-bus keeps alive for the duration of the handler.
int echo(sd_bus_message* m, void*, sd_bus_error*) {
    const char* text = nullptr;
    int r = sd_bus_message_read(m, "s", &text);
    if (r < 0) return r;
    return sd_bus_reply_method_return(m, "s", (std::string("echo: ") + text).c_str());
}

// sd-bus keeps using the table after registration, so it needs static lifetime. The two "s"
// signatures, one string in and one out, must match what echo reads and replies.
const sd_bus_vtable echo_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Echo", "s", "s", echo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

/// Calls method on bus and keeps the reply's first string (or the error's name).
struct pending_call {
    // Stays empty until a reply of either kind arrives, which is what the tests wait for.
    std::optional<std::string> answer;
    // Owns the pending call: releasing the slot cancels it, so on_reply cannot run with a pointer
    // to a destroyed object. The object must not move while the call is pending, as sd-bus holds
    // its address.
    dbus::unique_slot slot;

    static int on_reply(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* call = static_cast<pending_call*>(self);
        // A failed call also arrives as a reply. Recording its name ends the wait and lets the
        // comparison show the cause, instead of a timeout.
        if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
            call->answer = std::string("error ") + e->name;
            return 0;
        }
        const char* text = nullptr;
        // The read returns a positive number only when a string was there. The text is copied into
        // answer because the message may be freed after the callback.
        call->answer = sd_bus_message_read(m, "s", &text) > 0 ? text : "no text";
        return 0;
    }
};

TEST(bus, ServerAndClientOnOneLoopAnswerWithoutAThread) {
    private_bus daemon;
    event_loop loop;
    // Taken before the connections are attached, so a helper thread started by them would show in
    // the comparison at the end.
    const auto threads_before = entries_in("/proc/self/task");
    auto server = daemon.connect();
    auto client = daemon.connect();
    // Declared after the connections, so each attachment is destroyed, and detached from the loop,
    // before its connection closes.
    dbus::attachment server_on_loop(loop, server.get());
    dbus::attachment client_on_loop(loop, client.get());

    sd_bus_slot* object = nullptr;
    ASSERT_GE(sd_bus_add_object_vtable(server.get(), &object, "/test", "org.pelorine.Test", echo_vtable, nullptr), 0);
    dbus::unique_slot object_slot(object);
    // Asynchronous because server and client share this one thread; the reply is taken in as the
    // loop turns. The refresh afterwards lets the attachment pick up what sd-bus now waits for, as
    // the request was queued from outside the loop.
    ASSERT_GE(sd_bus_request_name_async(server.get(), nullptr, "org.pelorine.Test", 0, nullptr, nullptr), 0);
    server_on_loop.refresh();
    // The name is ours once the bus says so; then the client calls.
    ASSERT_TRUE(
        run_until(loop, [&] { return sd_bus_get_name_creds(client.get(), "org.pelorine.Test", 0, nullptr) >= 0; }));

    pending_call call;
    sd_bus_slot* s = nullptr;
    ASSERT_GE(sd_bus_call_method_async(client.get(), &s, "org.pelorine.Test", "/test", "org.pelorine.Test", "Echo",
                                       &pending_call::on_reply, &call, "s", "hello"),
              0);
    // Handed to the owner at once, before the loop can turn and deliver the reply.
    call.slot.reset(s);
    client_on_loop.refresh();
    ASSERT_TRUE(run_until(loop, [&] { return call.answer.has_value(); }));

    EXPECT_EQ(*call.answer, "echo: hello");
    EXPECT_EQ(entries_in("/proc/self/task"), threads_before);
    EXPECT_TRUE(server_on_loop.is_open());
}

TEST(bus, SystemBusIsTheOneTheEnvironmentNames) {
    private_bus daemon;
    event_loop loop;
    const char* old = ::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied because the pointer from getenv may become invalid once setenv changes the variable.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon.address().c_str(), 1);
    auto opened = dbus::open_bus(dbus::bus_type::system);
    // Restored before the result is asserted, since a failed assertion leaves the test at once and
    // would pass the changed address on to later tests.
    if (saved)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(opened) << opened.error();
    auto bus = std::move(*opened);
    dbus::attachment on_loop(loop, bus.get());

    // The private daemon's own name list holds our unique name once the hello is through.
    const char* unique = nullptr;
    // The unique name is assigned by the daemon in its answer to the hello, so asking for it
    // earlier fails and the loop has to turn first.
    ASSERT_TRUE(run_until(loop, [&] { return sd_bus_get_unique_name(bus.get(), &unique) >= 0; }));
    pending_call call;
    sd_bus_slot* s = nullptr;
    // A unique name is its own owner, so the daemon must answer with the very string it was asked
    // about.
    ASSERT_GE(
        sd_bus_call_method_async(bus.get(), &s, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetNameOwner", &pending_call::on_reply, &call, "s", unique),
        0);
    call.slot.reset(s);
    on_loop.refresh();
    ASSERT_TRUE(run_until(loop, [&] { return call.answer.has_value(); }));
    EXPECT_EQ(*call.answer, unique);
}

TEST(bus, LostBusIsReportedOnce) {
    auto daemon = std::make_unique<private_bus>();
    event_loop loop;
    auto bus = daemon->connect();
    dbus::attachment on_loop(loop, bus.get());
    int closed = 0;
    on_loop.on_closed([&] { ++closed; });
    const char* unique = nullptr;
    // Waits for a completed connection, so what follows is the loss of a working bus and not a
    // failed connect.
    ASSERT_TRUE(run_until(loop, [&] { return sd_bus_get_unique_name(bus.get(), &unique) >= 0; }));

    daemon->stop();
    ASSERT_TRUE(run_until(loop, [&] { return closed > 0; }));
    // A few more turns of the loop: no second report, and nothing spins on the dead socket.
    int turns = 0;
    // The condition turns true at its 21st check, which gives a repeated close report the chance
    // to show up before the count is compared.
    ASSERT_TRUE(run_until(loop, [&] { return ++turns > 20; }));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(on_loop.is_open());
}

TEST(bus, AttachingAndDetachingLeavesNoDescriptor) {
    private_bus daemon;
    event_loop loop;
    // Taken once the daemon and the loop exist, so their own descriptors are in both counts and
    // only those of the attachments and connections can differ.
    const auto fds_before = entries_in("/proc/self/fd");
    for (int i = 0; i < 20; ++i) {
        auto bus = daemon.connect();
        dbus::attachment on_loop(loop, bus.get());
        const char* unique = nullptr;
        // Going through the hello each time makes sure the connection was really in use on the
        // loop. The attachment and the bus then end with the loop body, in that order.
        ASSERT_TRUE(run_until(loop, [&] { return sd_bus_get_unique_name(bus.get(), &unique) >= 0; }));
    }
    // Twenty rounds make even a single descriptor lost per round stand out clearly.
    EXPECT_EQ(entries_in("/proc/self/fd"), fds_before);
}

TEST(bus, UnreachableAddressGivesTheReason) {
    test_support::temp_dir dir("nobus");
    // The folder exists but holds no socket called "none", so connecting fails with ENOENT, and
    // the system's text for it is what the caller gets.
    auto bus = dbus::open_bus_at("unix:path=" + (dir / "none"));
    EXPECT_FALSE(bus);
    EXPECT_EQ(bus.error(), "No such file or directory");
}

}  // namespace
}  // namespace dbus_tests
