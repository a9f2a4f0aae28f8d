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
    // Every write takes a while, so that the worker's send falls inside the main thread's replies
    // unless something keeps them apart.
    f.link->set_write_delay(300us);
    constexpr int rounds = 25;
    constexpr int per_round = 20;
    for (int r = 0; r < rounds; ++r) {
        f.protocol.process_command(LIST);
        for (int i = 0; i < per_round; ++i) f.protocol.process_command(INF2);
    }
    f.protocol.set_active(false);

    const auto chunks = f.link->chunks();
    int listings = 0;
    int infos = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto& c = chunks[i];
        if (starts_with(c.data, "LISTACK")) {
            ++listings;
            EXPECT_EQ(c.kind, call::send);
            EXPECT_TRUE(c.data == listing) << "listing " << listings << " differs";
        } else if (starts_with(c.data, "INFOACK")) {
            ++infos;
            // The INF2 reply is two writes; its closing 0x00 must come right after it.
            ASSERT_LT(i + 1, chunks.size());
            EXPECT_EQ(hex(chunks[i + 1].data), "00") << "a reply landed inside INF2 number " << infos;
            ++i;
        } else {
            ADD_FAILURE() << "unexpected chunk " << hex(c.data).substr(0, 60);
        }
    }
    EXPECT_EQ(listings, rounds);
    EXPECT_EQ(infos, rounds * per_round);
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
