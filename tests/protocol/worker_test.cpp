// The "LIST" worker beside the main thread: replies never interleave, listings are queued and
// written one at a time in order, and deactivation stops them.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "protocol/command_table.h"
#include "tests/protocol/protocol_fixture.h"
#include "tests/protocol/temp_tree.h"

namespace protocol_test {
namespace {

using namespace std::chrono_literals;
using call = fakes::memory_connection::call;

const std::uint32_t LIST = pelorine::command_code("LIST");
const std::uint32_t INF2 = pelorine::command_code("INF2");
const std::uint32_t INFO = pelorine::command_code("INFO");

bool starts_with(const bytes& data, std::string_view prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

/// The listing of `folders` as a single worker sends it on a quiet link.
bytes quiet_listing(const std::string& folders) {
    protocol_fixture f;
    f.protocol.send_music_listing(folders);
    return f.link->output();
}

void make_collection(const temp_tree& tree) {
    for (int d = 0; d < 20; ++d)
        for (int n = 0; n < 20; ++n) tree.file("Artist " + std::to_string(d) + "/Track " + std::to_string(n) + ".mp3");
}

TEST(listing_worker, replies_of_the_main_thread_never_interleave_with_the_listing) {
    temp_tree tree;
    make_collection(tree);
    const bytes listing = quiet_listing(tree.path());
    ASSERT_GT(listing.size(), 4000u);

    protocol_fixture f;
    f.player.title = "Some Artist - Some Title";
    f.player.playing = true;
    f.protocol.set_music_directory(tree.path());
    constexpr int rounds = 25;
    constexpr int per_round = 20;
    bytes info;  // the INFOACK reply, the same for INFO and INF2
    std::vector<bytes> main_replies;
    for (int r = 0; r < rounds; ++r) {
        // Every write takes a while, so that the worker's send falls inside the main thread's
        // replies unless something keeps them apart; the while changes from round to round, so that
        // the listing lands at a different point of the main thread's replies each time.
        f.link->set_write_delay(std::chrono::microseconds(100 + (r * 53) % 400));
        // At most a few listings may wait; the round's listing overlaps this round's replies only.
        f.protocol.wait_for_listings();
        f.protocol.process_command(LIST);
        for (int i = 0; i < per_round; ++i) {
            f.protocol.process_command(i % 2 ? INFO : INF2);
            main_replies.push_back({});  // filled in below from the first reply seen
            if (i % 2 == 0) main_replies.push_back({0x00});
        }
    }
    // Deactivation drops listings still queued, so every one is let out first.
    f.protocol.wait_for_listings();
    f.protocol.set_active(false);

    // Take the listings out: they must be whole and must not fall between an INF2 reply and its
    // closing 0x00. What is left must be the main thread's replies, in order, each whole.
    std::vector<bytes> rest;
    int listings = 0;
    for (const auto& c : f.link->chunks()) {
        if (starts_with(c.data, "LISTACK")) {
            ++listings;
            EXPECT_EQ(c.kind, call::send);
            EXPECT_TRUE(c.data == listing) << "listing " << listings << " is not whole";
            const std::size_t at = rest.size();
            EXPECT_FALSE(at < main_replies.size() && main_replies[at] == bytes{0x00})
                << "a listing landed inside INF2 reply at main reply " << at;
            continue;
        }
        if (info.empty()) info = c.data;
        rest.push_back(c.data);
    }
    for (auto& r : main_replies)
        if (r.empty()) r = info;
    EXPECT_EQ(listings, rounds);
    ASSERT_EQ(rest.size(), main_replies.size());
    EXPECT_TRUE(rest == main_replies);
    EXPECT_TRUE(starts_with(info, "INFOACK"));
}

// A "LIST" while a listing is being written does not hold the main thread: it is queued, and the
// phone gets both listings, each of the folders set when it was asked for, in that order.
TEST(listing_worker, second_LIST_is_queued_and_both_listings_arrive_in_order) {
    temp_tree tree;
    tree.file("one/a.mp3");
    tree.file("two/b.mp3");
    protocol_fixture f;
    f.link->hold_sends(true);
    f.protocol.set_music_directory(tree.path("one"));
    f.protocol.process_command(LIST);
    ASSERT_TRUE(f.link->wait_for_held_sends(1, 10s));
    f.protocol.set_music_directory(tree.path("two"));
    f.protocol.process_command(LIST);  // returns at once although the first reply is held
    f.link->hold_sends(false);
    f.protocol.wait_for_listings();

    std::vector<bytes> listings;
    for (const auto& c : f.link->chunks())
        if (starts_with(c.data, "LISTACK")) listings.push_back(c.data);
    ASSERT_EQ(listings.size(), 2u);
    EXPECT_TRUE(listings[0] == quiet_listing(tree.path("one")));
    EXPECT_TRUE(listings[1] == quiet_listing(tree.path("two")));
}

// Listings wait in a queue of bounded length; one more is refused with a console line.
TEST(listing_worker, LIST_beyond_the_waiting_listings_is_refused) {
    temp_tree tree;
    tree.file("a.mp3");
    protocol_fixture f;
    f.protocol.set_music_directory(tree.path());
    f.link->hold_sends(true);
    f.protocol.process_command(LIST);
    ASSERT_TRUE(f.link->wait_for_held_sends(1, 10s));  // the first has left the queue
    for (std::size_t i = 0; i <= pelorine::remote_protocol::max_waiting_listings; ++i) f.protocol.process_command(LIST);
    f.link->hold_sends(false);
    f.protocol.wait_for_listings();
    EXPECT_EQ(f.link->chunks().size(), 1 + pelorine::remote_protocol::max_waiting_listings);
    const auto lines = f.host.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ERROR : LIST refused"), std::string::npos) << lines[0];
}

// Deactivation lets the reply being written finish (closing the port then loses nothing) and
// drops the listings still waiting.
TEST(listing_worker, deactivation_finishes_the_reply_being_written_and_drops_waiting_ones) {
    temp_tree tree;
    tree.file("a.mp3");
    protocol_fixture f;
    f.protocol.set_music_directory(tree.path());
    f.link->hold_sends(true);
    f.protocol.process_command(LIST);
    ASSERT_TRUE(f.link->wait_for_held_sends(1, 10s));
    f.protocol.process_command(LIST);
    f.protocol.process_command(LIST);

    std::atomic<bool> released{false};
    std::thread phone([&] {
        std::this_thread::sleep_for(50ms);
        released = true;
        f.link->hold_sends(false);
    });
    f.protocol.set_active(false);
    EXPECT_TRUE(released.load());
    EXPECT_EQ(f.link->chunks().size(), 1u);
    phone.join();
}

// A listing stopped by deactivation sends nothing, or the whole listing when it was done already.
TEST(listing_worker, deactivation_stops_a_running_listing) {
    temp_tree tree;
    for (int d = 0; d < 200; ++d) tree.file("Artist " + std::to_string(d) + "/Album/Track.mp3");
    const bytes whole = quiet_listing(tree.path());
    protocol_fixture f;
    f.protocol.set_music_directory(tree.path());
    for (int round = 0; round < 20; ++round) {
        f.protocol.process_command(LIST);
        f.protocol.set_active(false);
    }
    for (const auto& c : f.link->chunks()) EXPECT_TRUE(c.data == whole);
    EXPECT_LE(f.link->chunks().size(), 20u);
    EXPECT_TRUE(f.host.lines().empty());
}

// Deactivating twice is as once, and a protocol deactivated lists again when asked. Activation
// never waits for a listing: it returns while the listing's reply is held on the link.
TEST(listing_worker, set_active_true_and_repeated_deactivation_do_not_wait_or_fail) {
    temp_tree tree;
    tree.file("a.mp3");
    const bytes listing = quiet_listing(tree.path());
    protocol_fixture f;
    f.protocol.set_music_directory(tree.path());
    f.protocol.set_active(true);
    f.protocol.set_active(false);
    f.protocol.set_active(false);
    EXPECT_TRUE(f.link->chunks().empty());

    f.link->hold_sends(true);
    f.protocol.process_command(LIST);
    ASSERT_TRUE(f.link->wait_for_held_sends(1, 10s));
    // Should activation wait for the listing, the watchdog lets the reply go after a while, and
    // says so.
    std::promise<void> activated;
    std::atomic<bool> released_by_watchdog{false};
    std::thread watchdog([&, done = activated.get_future()] {
        if (done.wait_for(10s) == std::future_status::timeout) released_by_watchdog = true;
        f.link->hold_sends(false);
    });
    f.protocol.set_active(true);
    activated.set_value();
    watchdog.join();
    EXPECT_FALSE(released_by_watchdog) << "activation waited for the listing";
    f.protocol.wait_for_listings();
    ASSERT_EQ(f.link->chunks().size(), 1u);
    EXPECT_TRUE(f.link->chunks()[0].data == listing);
    EXPECT_TRUE(f.host.lines().empty());
}

TEST(listing_worker, destroying_the_protocol_waits_for_the_worker) {
    temp_tree tree;
    tree.file("a.mp3");
    fakes::fake_host host;
    fakes::recording_control player;
    auto owned = std::make_unique<fakes::memory_connection>();
    auto* link = owned.get();
    link->hold_sends(true);
    // The link dies with the protocol; the phone thread touches it only until it lifts the hold.
    std::atomic<bool> released{false};
    std::thread phone;
    {
        pelorine::remote_protocol protocol(std::move(owned), player);
        protocol.set_music_directory(tree.path());
        protocol.process_command(LIST);
        EXPECT_TRUE(link->wait_for_held_sends(1, 10s));  // the worker writes its reply
        phone = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            released = true;
            link->hold_sends(false);
        });
    }
    EXPECT_TRUE(released.load());
    phone.join();
}

}  // namespace
}  // namespace protocol_test
