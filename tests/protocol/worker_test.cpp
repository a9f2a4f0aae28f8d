// The "LIST" worker beside the main thread: replies never interleave, workers run one at a time,
// and deactivation waits for the one that runs.

#include <gtest/gtest.h>

#include <atomic>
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
        f.protocol.process_command(LIST);
        for (int i = 0; i < per_round; ++i) {
            f.protocol.process_command(i % 2 ? INFO : INF2);
            main_replies.push_back({});  // filled in below from the first reply seen
            if (i % 2 == 0) main_replies.push_back({0x00});
        }
    }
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

TEST(listing_worker, second_LIST_waits_until_the_first_listing_is_sent) {
    temp_tree tree;
    tree.file("a.mp3");
    protocol_fixture f;
    f.protocol.set_music_directory(tree.path());
    f.link->hold_sends(true);

    std::atomic<bool> released{false};
    std::atomic<bool> first_held{false};
    std::atomic<bool> both_held{true};
    std::thread phone([&] {
        // The first worker waits in its send; a second one must not reach its send meanwhile.
        first_held = f.link->wait_for_held_sends(1, 10s);
        both_held = f.link->wait_for_held_sends(2, 200ms);
        released = true;
        f.link->hold_sends(false);
    });
    f.protocol.process_command(LIST);
    f.protocol.process_command(LIST);  // blocks until the first worker has finished
    EXPECT_TRUE(released.load());
    f.protocol.set_active(false);
    phone.join();

    EXPECT_TRUE(first_held.load());
    EXPECT_FALSE(both_held.load());
    const auto chunks = f.link->chunks();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_TRUE(chunks[0].data == chunks[1].data);
    EXPECT_TRUE(starts_with(chunks[0].data, "LISTACK"));
}

TEST(listing_worker, deactivation_waits_for_the_running_worker) {
    temp_tree tree;
    tree.file("a.mp3");
    protocol_fixture f;
    f.protocol.set_music_directory(tree.path());
    f.link->hold_sends(true);

    std::atomic<bool> released{false};
    std::thread phone([&] {
        f.link->wait_for_held_sends(1, 10s);
        std::this_thread::sleep_for(50ms);
        released = true;
        f.link->hold_sends(false);
    });
    f.protocol.process_command(LIST);
    f.protocol.set_active(false);
    EXPECT_TRUE(released.load());
    // Once deactivation returns the listing is on the link, so closing the port loses nothing.
    EXPECT_EQ(f.link->chunks().size(), 1u);
    phone.join();
}

TEST(listing_worker, set_active_true_and_repeated_deactivation_do_not_wait_or_fail) {
    protocol_fixture f;
    f.protocol.set_active(true);
    f.protocol.set_active(false);
    f.protocol.set_active(false);
    f.protocol.process_command(LIST);
    f.protocol.set_active(true);  // does not wait; the destructor does
    SUCCEED();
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
    std::thread phone([&] {
        link->wait_for_held_sends(1, 10s);
        std::this_thread::sleep_for(50ms);
        released = true;
        link->hold_sends(false);
    });
    {
        pelorine::remote_protocol protocol(std::move(owned), player);
        protocol.set_music_directory(tree.path());
        protocol.process_command(LIST);
    }
    EXPECT_TRUE(released.load());
    phone.join();
}

}  // namespace
}  // namespace protocol_test
