// The event hub that the event streams wait on: what a waiting stream gets, the cap, and the
// close that ends every stream.

#include "player/web/event_hub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using pelorine::player::web::event_hub;
using namespace std::chrono_literals;

TEST(event_hub, a_waiting_stream_gets_the_events_after_its_last) {
    event_hub hub(2);
    hub.publish("console", "1");
    const auto seen = hub.last_id();
    std::vector<event_hub::event> got;
    bool closed = true;
    std::thread waiter([&] { got = hub.wait_after(seen, 60s, closed); });
    hub.publish("dialog", "{}");
    waiter.join();
    EXPECT_FALSE(closed);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, "dialog");
    EXPECT_EQ(got[0].id, seen + 1);
    // A stream that is behind gets what the hub still keeps, oldest first.
    auto all = hub.wait_after(0, 0ms, closed);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].data, "1");
}

TEST(event_hub, streams_are_capped_and_close_wakes_them_for_good) {
    event_hub hub(2);
    EXPECT_TRUE(hub.attach());
    EXPECT_TRUE(hub.attach());
    EXPECT_FALSE(hub.attach());
    hub.detach();
    EXPECT_TRUE(hub.attach());
    EXPECT_EQ(hub.streams(), 2u);

    bool closed = false;
    std::thread waiter([&] { hub.wait_after(hub.last_id(), 3600s, closed); });
    hub.close();
    waiter.join();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(hub.attach());
}

TEST(event_hub, only_the_newest_events_are_kept) {
    event_hub hub(1);
    for (std::size_t i = 0; i < event_hub::kept + 10; ++i) hub.publish("console", std::to_string(i));
    bool closed;
    auto kept = hub.wait_after(0, 0ms, closed);
    ASSERT_EQ(kept.size(), event_hub::kept);
    EXPECT_EQ(kept.front().data, "10");
    EXPECT_EQ(kept.back().id, hub.last_id());
}

}  // namespace
