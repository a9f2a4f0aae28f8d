// One compiled script formats on several threads at once, as the playlist and now-playing paths
// do; each run's variables belong to that run alone.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/titleformat/test_item.h"

namespace pelorine::titleformat::testing {
namespace {

TEST(TitleformatThreads, OneScriptFormatsOnManyThreadsAtOnce) {
    constexpr int item_count = 64, thread_count = 4, rounds = 200;
    std::vector<std::unique_ptr<test_item>> items;
    for (int i = 0; i < item_count; ++i) {
        auto item = std::make_unique<test_item>();
        item->at("/m/f" + std::to_string(i) + ".mp3");
        if (i % 3) item->tag("artist", "Artist " + std::to_string(i));
        item->tag("title", "Title " + std::to_string(i));
        items.push_back(std::move(item));
    }
    // $puts/$get would leak between concurrent runs if variables were shared.
    const auto script = compile(
        "$puts(t,%title%)$if2(%artist% - $get(t), %_filename_ext%)|$upper($get(t))|$len($repeat(x,$add(%title%,3)))");
    std::vector<std::string> expected;
    for (const auto& item : items) expected.push_back(script->format(item->context));
    EXPECT_EQ(expected[1], "Artist 1 - Title 1|TITLE 1|3");
    EXPECT_EQ(expected[3], "? - Title 3|TITLE 3|3");

    std::vector<int> mismatches(thread_count, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            std::string out;
            for (int r = 0; r < rounds; ++r)
                for (int i = 0; i < item_count; ++i) {
                    const int k = (i + t * 7 + r) % item_count;
                    script->format(items[k]->context, out);
                    if (out != expected[k]) ++mismatches[t];
                }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < thread_count; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace pelorine::titleformat::testing
