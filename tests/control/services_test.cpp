/*
 * Checks how the control finds host services and lets go of them. Operations run against hosts
 * where services are registered once, not at all, twice or in part. A failed lookup must surface
 * as the host's own service_error, and afterwards no reference may be held and the playlist must
 * be unchanged. Lookups happen anew in each operation, so the set of registered services can
 * change between two calls on the same control.
 */
#include <gtest/gtest.h>

#include "control_rig.h"
#include "host/service.h"

namespace control_tests {
namespace {

using pelorine::foobar_control;

// Turns the outcome into text so that tests can compare the exact message. Just service_error is
// caught; another exception type escapes and fails the test.
std::string lookup_error(rig& r, const operation& op) {
    try {
        op.run(r.control);
    } catch (const host::service_error& e) {
        return e.what();
    }
    return "no error";
}

/// A host where every operation has something to work on: a track playing with a bitrate, an
/// active playlist, a path that resolves, a shuffle order.
void busy(rig& r) {
    r.two_playlists();
    auto& n = *r.player.playlists.lists[1].items[1];
    n.info.info_set("bitrate", "256");
    r.player.playback.now_playing = &n;
    r.player.playback.playing = true;
    // Names the same entry as now_playing, item 1 of playlist 1, so the playlist and playback
    // sides of the fake agree.
    r.player.playlists.playing = {{1, 1}};
    r.player.playlists.active_order = 4;
    r.player.resolver.results["file:///music/x.flac"] = {&r.player.add_track("x")};
    r.control.set_title_format("%title%");
}

TEST(services, no_operation_keeps_a_service_an_item_or_a_script) {
    for (const auto& op : all_operations()) {
        SCOPED_TRACE(op.name);
        rig r;
        busy(r);
        op.run(r.control);
        // Counted while the control is still alive, so a service or script cached inside it would
        // show up here.
        EXPECT_EQ(r.player.held_refs(), 0);
        EXPECT_EQ(r.host.metadb_depth(), 0);
    }
}

TEST(services, a_missing_service_raises_the_hosts_lookup_error) {
    for (const auto& op : all_operations()) {
        SCOPED_TRACE(op.name);
        // Passing false leaves the host without registered services; the tests below register what
        // they need themselves.
        rig r(false);
        EXPECT_EQ(lookup_error(r, op), "Service not found");
    }
}

TEST(services, a_duplicated_service_raises_the_hosts_lookup_error) {
    for (const auto& op : all_operations()) {
        SCOPED_TRACE(op.name);
        rig r(false);
        busy(r);
        // Each service twice: whichever the operation asks for first is duplicated.
        r.player.register_all(r.host);
        r.player.register_all(r.host);
        EXPECT_EQ(lookup_error(r, op), "Service duplicated");
    }
}

// Services are looked up at each operation, so one registered after an earlier call is seen.
TEST(services, each_operation_looks_its_services_up_again) {
    rig r(false);
    fakes::fake_player::register_one(r.host, r.player.playback);
    r.player.playback.paused = true;
    EXPECT_TRUE(r.control.is_paused());
    // A second registration makes the service ambiguous. A control that had kept the pointer from
    // the first call would not notice and would not throw.
    fakes::fake_player::register_one(r.host, r.player.playback);
    EXPECT_THROW(r.control.is_paused(), host::service_error);
}

TEST(services, a_lookup_that_fails_midway_releases_what_was_obtained_and_changes_nothing) {
    struct row {
        const char* name;
        std::function<void(foobar_control&)> op;
    };
    const row rows[] = {
        {"add_file without a resolver", [](foobar_control& c) { c.add_file("/music/x.flac"); }},
        {"play_file without a resolver", [](foobar_control& c) { c.play_file("/music/x.flac"); }},
        {"titles without a compiler", [](foobar_control& c) { c.get_playlist_titles(); }},
    };
    for (const auto& x : rows) {
        SCOPED_TRACE(x.name);
        rig r(false);
        busy(r);
        // busy marks a track as playing; clearing that lets the last check detect a start.
        r.player.playlists.playing.reset();
        // Registers just playlists and playback, so the first lookup succeeds and the later one,
        // for the resolver or the compiler, fails while a service is already held.
        fakes::fake_player::register_one(r.host, r.player.playlists);
        fakes::fake_player::register_one(r.host, r.player.playback);
        EXPECT_THROW(x.op(r.control), host::service_error);
        EXPECT_EQ(r.player.held_refs(), 0);
        EXPECT_EQ(r.player.playlists.labels(1), (std::vector<std::string>{"b0", "b1", "b2"}));
        EXPECT_FALSE(r.player.playlists.playing.has_value());
    }
}

}  // namespace
}  // namespace control_tests
