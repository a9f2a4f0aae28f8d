/*
 * Exercises message_windows on a real event_loop: registering classes, creating and destroying
 * windows, and sending messages from the loop's thread and from others. The fixture points g_seen
 * at its own record, and recording_proc counts its runs there, so a test can tell how often, when
 * and on which thread it ran. A send from another thread stays blocked until the loop delivers it
 * or the window is destroyed, so the tests start their senders first and then run the loop or
 * destroy the window.
 */
#include "player/runtime/windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using pelorine::player::event_loop;
using pelorine::player::message_windows;
using namespace std::chrono_literals;

// Taken from the WM_APP range, which Windows leaves to applications, so it cannot collide with a
// system message.
constexpr UINT msg_add = WM_APP + 1;

/// What the window procedures of these tests see; one test at a time uses it.
struct observed {
    // Atomic because a faulty delivery could run the procedure on a sender's thread, and the
    // counts must hold in that case too.
    std::atomic<int> calls{0};
    std::atomic<int> off_main_thread{0};
    std::atomic<bool> destroyed{false};
    // Runs that began after a test had set destroyed; the race test expects none.
    std::atomic<int> after_destroy{0};
    event_loop* loop = nullptr;
};
// A window procedure has no parameter for test data, so it finds its record here. It must be set
// before a procedure can run.
observed* g_seen = nullptr;

// Answers msg_add with the sum of its parameters, so 40 and 2 give 42. A delivered send is thus
// told apart from a refused one, which gives 0.
LRESULT recording_proc(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
    ++g_seen->calls;
    if (g_seen->destroyed) ++g_seen->after_destroy;
    if (g_seen->loop && !g_seen->loop->is_loop_thread()) ++g_seen->off_main_thread;
    return message == msg_add ? static_cast<LRESULT>(wparam) + lparam : 0;
}

WNDCLASSW class_named(const wchar_t* name) {
    WNDCLASSW cls{};
    cls.lpfnWndProc = recording_proc;
    cls.lpszClassName = name;
    return cls;
}

class windows_test : public ::testing::Test {
protected:
    void SetUp() override {
        seen.loop = &loop;
        g_seen = &seen;
        // A failed assertion here makes GoogleTest skip the test body, so the tests can take
        // "test_window" as registered.
        ASSERT_NE(windows.register_class(class_named(L"test_window")), 0);
    }
    void TearDown() override { g_seen = nullptr; }

    observed seen;
    event_loop loop;
    // Declared after the loop it refers to, and so destroyed before it.
    message_windows windows{loop};
};

TEST_F(windows_test, a_class_registers_once_whatever_the_letter_case_and_needs_a_name_and_procedure) {
    // SetUp has already registered this name, so this spelling and the next are both duplicates.
    EXPECT_EQ(windows.register_class(class_named(L"test_window")), 0);
    EXPECT_EQ(windows.register_class(class_named(L"TEST_Window")), 0);
    EXPECT_EQ(windows.register_class(class_named(nullptr)), 0);
    EXPECT_EQ(windows.register_class(class_named(L"")), 0);
    auto no_proc = class_named(L"other");
    no_proc.lpfnWndProc = nullptr;
    EXPECT_EQ(windows.register_class(no_proc), 0);
    // The refused attempt without a procedure must not have reserved the name.
    EXPECT_NE(windows.register_class(class_named(L"other")), 0);
    // A non-ASCII class name is kept as UTF-8 and found by its UTF-8 spelling.
    EXPECT_NE(windows.register_class(class_named(L"fen\u00eatre")), 0);
    // The bytes C3 AA are U+00EA in UTF-8. The hex escape ends at the "t" because that is no hex
    // digit.
    EXPECT_NE(windows.create("fen\xc3\xaatre", "", nullptr, nullptr), nullptr);
}

TEST_F(windows_test, create_needs_a_registered_class_and_an_existing_owner) {
    EXPECT_EQ(windows.create("no_such_class", "", nullptr, nullptr), nullptr);
    HWND w = windows.create("Test_Window", "hidden", windows.main_window(), nullptr);
    ASSERT_NE(w, nullptr);
    // One window, although the main window exists too: the main window is not counted.
    EXPECT_EQ(windows.count(), 1u);
    EXPECT_TRUE(windows.destroy(w));
    EXPECT_EQ(windows.create("test_window", "", w, nullptr), nullptr) << "a destroyed owner";
    EXPECT_FALSE(windows.destroy(w)) << "destroyed twice";
    EXPECT_EQ(windows.count(), 0u);
}

TEST_F(windows_test, a_send_from_the_main_thread_runs_the_procedure_directly) {
    HWND w = windows.create("test_window", "", nullptr, nullptr);
    // Nothing runs the loop in this test, so a send that queued itself and waited would hang here.
    EXPECT_EQ(windows.send(w, msg_add, 40, 2), 42);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(windows.send(windows.main_window(), msg_add, 1, 1), 0) << "the main window has no procedure";
}

TEST_F(windows_test, a_send_from_another_thread_waits_for_the_procedure_on_the_main_thread) {
    HWND w = windows.create("test_window", "", nullptr, nullptr);
    std::atomic<bool> returned{false};
    LRESULT result = 0;
    std::thread sender([&] {
        result = windows.send(w, msg_add, 40, 2);
        returned = true;
    });
    // The loop is not running yet, so the sender must still be waiting.
    while (loop.pending() == 0) std::this_thread::sleep_for(1ms);
    // Gives a send that wrongly returns early the time to show itself before the checks.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned);
    EXPECT_EQ(seen.calls, 0);
    // run() occupies this thread, so another one has to stop the loop, and only after the send has
    // returned.
    std::thread stopper([&] {
        while (!returned) std::this_thread::sleep_for(1ms);
        loop.quit();
    });
    loop.run();
    sender.join();
    stopper.join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.off_main_thread, 0);
}

TEST_F(windows_test, destroy_wakes_waiting_senders_with_zero_and_refuses_later_sends) {
    HWND w = windows.create("test_window", "", nullptr, nullptr);
    constexpr int senders = 5;
    // Starts at -1 so that a 0 can only have come from send(). Each thread writes its own element,
    // and the vector is not resized meanwhile.
    std::vector<LRESULT> results(senders, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i) threads.emplace_back([&, i] { results[i] = windows.send(w, msg_add, 1, 1); });
    while (loop.pending() < senders) std::this_thread::sleep_for(1ms);
    // Destroyed while every send is queued and the loop has not run one of them.
    EXPECT_TRUE(windows.destroy(w));
    // Joined before the loop runs, which shows that destroy() alone releases the senders.
    for (auto& t : threads) t.join();
    for (int i = 0; i < senders; ++i) EXPECT_EQ(results[i], 0) << "sender " << i;
    // The queued deliveries now run on the loop and must find nothing to do.
    loop.quit();
    loop.run();
    EXPECT_EQ(seen.calls, 0);
    // No loop is running now, so this send has to return by itself or the join would hang.
    std::thread late([&] { EXPECT_EQ(windows.send(w, msg_add, 1, 1), 0); });
    late.join();
    EXPECT_EQ(windows.send(w, msg_add, 1, 1), 0);
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(windows_test, destroying_an_owner_destroys_the_windows_it_owns) {
    HWND owner = windows.create("test_window", "", nullptr, nullptr);
    HWND owned = windows.create("test_window", "", owner, nullptr);
    HWND other = windows.create("test_window", "", nullptr, nullptr);
    EXPECT_TRUE(windows.destroy(owner));
    EXPECT_EQ(windows.send(owned, msg_add, 1, 1), 0);
    EXPECT_EQ(windows.send(other, msg_add, 1, 1), 2);
    // "other" was created without an owner, yet it has to go with the main window as well.
    EXPECT_TRUE(windows.destroy(windows.main_window()));
    EXPECT_EQ(windows.count(), 0u);
    EXPECT_EQ(windows.send(other, msg_add, 1, 1), 0);
}

/// Many senders keep sending while the window is destroyed, from the main thread or from another
/// thread: once destroy() has returned, the procedure must never start again, and every sender
/// must come back.
class destroy_race : public windows_test, public ::testing::WithParamInterface<bool> {};

// Each round lets six threads send until they get something other than 2, and destroys the window
// in the middle of that traffic. The counters in seen add up over the rounds.
TEST_P(destroy_race, no_procedure_runs_after_destroy_returned) {
    const bool destroy_from_main = GetParam();
    for (int round = 0; round < 20; ++round) {
        HWND w = windows.create("test_window", "", nullptr, nullptr);
        seen.destroyed = false;
        constexpr int senders = 6;
        std::atomic<int> stopped{0};
        std::atomic<int> answered{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < senders; ++i)
            threads.emplace_back([&] {
                while (windows.send(w, msg_add, 1, 1) == 2) ++answered;
                ++stopped;
            });
        auto finish = [&] {
            windows.destroy(w);
            // Set only after destroy() has returned. Set earlier, it would also count procedures
            // that may still rightly run while destroy() is working.
            seen.destroyed = true;
        };
        std::thread destroyer;
        if (destroy_from_main) {
            // The delay goes from 2 to 6 ms with the round (round 7 waits 4 ms), so the
            // destruction meets the senders at different points.
            loop.add_timer(std::chrono::milliseconds(2 + round % 5), finish);
        } else {
            // Waits for 20 to 39 answers, depending on the round, so that sends are known to be
            // flowing when the window goes.
            destroyer = std::thread([&] {
                while (answered < 20 + round) std::this_thread::yield();
                finish();
            });
        }
        // Stop the loop once every sender has given up, after one more turn for queued deliveries.
        auto check = loop.add_timer(
            1ms,
            [&] {
                if (stopped == senders) loop.post([&] { loop.quit(); });
            },
            1ms);
        loop.run();
        // The timer repeats and its callback refers to this round's locals, so it must be gone
        // before they are.
        loop.cancel_timer(check);
        for (auto& t : threads) t.join();
        if (destroyer.joinable()) destroyer.join();
        EXPECT_EQ(seen.after_destroy, 0) << "round " << round;
        EXPECT_EQ(seen.off_main_thread, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(windows, destroy_race, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "from_main_thread" : "from_another_thread"; });

TEST_F(windows_test, a_throwing_procedure_gives_zero_and_the_loop_goes_on) {
    WNDCLASSW cls{};
    cls.lpszClassName = L"thrower";
    cls.lpfnWndProc = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { throw std::runtime_error("procedure failed"); };
    ASSERT_NE(windows.register_class(cls), 0);
    HWND w = windows.create("thrower", "", nullptr, nullptr);
    LRESULT r = -1;
    std::thread sender([&] {
        r = windows.send(w, 0, 0, 0);
        // Reached only if the failed delivery still released the sender; otherwise run() would not
        // end.
        loop.quit();
    });
    loop.run();
    sender.join();
    EXPECT_EQ(r, 0);
    // Sent from the loop's own thread, where the exception must not reach the caller either.
    EXPECT_EQ(windows.send(w, 0, 0, 0), 0);
}

}  // namespace
