// The load tracker over every order in which mpv may deliver one load's events: its answer
// anywhere among the entry's start, loaded and end (which mpv sends in that order), an end of the
// file that played before anywhere before the new entry starts, and an answer for an older load.

#include "player/embedded/load_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using pelorine::player::engine_event;
using pelorine::player::load_tracker;
using kind = engine_event::kind;
using outcome_kind = load_tracker::outcome::kind;

constexpr std::int64_t old_entry = 4;
constexpr std::int64_t new_entry = 5;
constexpr std::uint64_t old_load = 6;
constexpr std::uint64_t new_load = 7;

engine_event event(kind what, std::int64_t entry, engine_event::end_reason reason = engine_event::end_reason::eof) {
    engine_event e;
    e.what = what;
    e.entry = entry;
    e.reason = reason;
    return e;
}

engine_event answer(std::uint64_t load, std::int64_t entry) {
    engine_event e = event(kind::load_answer, entry);
    e.load = load;
    if (entry < 0) e.error = "unsupported format";
    return e;
}

/// Every way to put `extra` events, in their own order, among `base` in its own order.
std::vector<std::vector<engine_event>> interleavings(const std::vector<engine_event>& base,
                                                     const std::vector<engine_event>& extra) {
    std::vector<bool> from_extra(base.size() + extra.size(), false);
    std::fill(from_extra.end() - static_cast<std::ptrdiff_t>(extra.size()), from_extra.end(), true);
    std::vector<std::vector<engine_event>> all;
    do {
        std::vector<engine_event> order;
        std::size_t b = 0, x = 0;
        for (bool pick : from_extra) order.push_back(pick ? extra[x++] : base[b++]);
        all.push_back(order);
    } while (std::next_permutation(from_extra.begin(), from_extra.end()));
    return all;
}

std::string describe(const std::vector<engine_event>& order) {
    static const char* names[] = {"start", "loaded", "end", "shutdown", "answer"};
    std::string out;
    for (const auto& e : order)
        out += std::string(names[static_cast<int>(e.what)]) + "(" + std::to_string(e.entry) + ") ";
    return out;
}

std::vector<outcome_kind> run(load_tracker& t, const std::vector<engine_event>& order,
                              engine_event::end_reason* end_reason = nullptr) {
    std::vector<outcome_kind> seen;
    for (const auto& e : order)
        for (const auto& o : t.on_event(e)) {
            seen.push_back(o.what);
            if (o.what == outcome_kind::ended && end_reason) *end_reason = o.end.reason;
        }
    return seen;
}

TEST(load_tracker_test, every_order_of_a_load_is_loaded_once_and_ends_once) {
    using reason = engine_event::end_reason;
    struct row {
        const char* what;
        std::vector<engine_event> entry_events;  // in mpv's order
        std::vector<outcome_kind> expected;
        reason end_reason;
    };
    const row rows[] = {
        {"a file that plays to its end",
         {event(kind::start_file, new_entry), event(kind::file_loaded, new_entry), event(kind::end_file, new_entry)},
         {outcome_kind::loaded, outcome_kind::ended},
         reason::eof},
        {"a file that fails to open",
         {event(kind::start_file, new_entry), event(kind::end_file, new_entry, reason::error)},
         {outcome_kind::ended},
         reason::error},
        {"a file that is loaded and still plays",
         {event(kind::start_file, new_entry), event(kind::file_loaded, new_entry)},
         {outcome_kind::loaded},
         reason::eof},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // What mpv may put among the entry's events: the answers (this load's and one to a load
        // replaced before it), the end of the file that played before (stopped by this load).
        const std::vector<engine_event> others[] = {
            {answer(new_load, new_entry)},
            {answer(old_load, old_entry), answer(new_load, new_entry)},
            {event(kind::end_file, old_entry, reason::stop), answer(new_load, new_entry)},
            {answer(new_load, new_entry), event(kind::end_file, old_entry, reason::stop)},
        };
        std::size_t orders = 0;
        for (const auto& extra : others)
            for (const auto& order : interleavings(r.entry_events, extra)) {
                SCOPED_TRACE(describe(order));
                load_tracker t;
                t.track(new_load);
                reason got = reason::eof;
                EXPECT_EQ(run(t, order, &got), r.expected);
                EXPECT_EQ(got, r.end_reason);
                EXPECT_EQ(t.entry(), new_entry);
                EXPECT_EQ(t.loaded(), r.expected.front() == outcome_kind::loaded);
                // Nothing counts twice: the same events again change nothing.
                EXPECT_TRUE(run(t, order).empty());
                ++orders;
            }
        EXPECT_GT(orders, 20u);
    }
}

TEST(load_tracker_test, a_refused_load_and_loads_that_are_not_tracked) {
    // A load mpv refuses ends as a refusal with mpv's text, whatever came of other entries before.
    load_tracker t;
    t.track(new_load);
    EXPECT_TRUE(t.on_event(event(kind::end_file, old_entry, engine_event::end_reason::stop)).empty());
    auto refused = t.on_event(answer(new_load, -1));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].what, outcome_kind::refused);
    EXPECT_EQ(refused[0].error, "unsupported format");
    EXPECT_TRUE(t.on_event(event(kind::end_file, old_entry)).empty());

    // A new load forgets what was kept for the one before: an early end of the entry that the
    // replaced load would have made does not end the new one.
    t.track(old_load);
    EXPECT_TRUE(t.on_event(event(kind::start_file, old_entry)).empty());
    EXPECT_TRUE(t.on_event(event(kind::end_file, old_entry)).empty());
    t.track(new_load);
    EXPECT_TRUE(t.on_event(answer(old_load, old_entry)).empty());
    EXPECT_TRUE(t.on_event(answer(new_load, new_entry)).empty());
    EXPECT_EQ(t.entry(), new_entry);
    EXPECT_FALSE(t.loaded());

    // While nothing is tracked, nothing counts.
    t.clear();
    for (const auto& e : {event(kind::start_file, new_entry), event(kind::file_loaded, new_entry),
                          event(kind::end_file, new_entry), answer(new_load, new_entry)})
        EXPECT_TRUE(t.on_event(e).empty());
}

}  // namespace
