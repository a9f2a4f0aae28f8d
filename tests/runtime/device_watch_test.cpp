// The host's device watch and window timers on a real loop: a device node (or a link to it)
// appearing under a watched name is announced, others are not; window timers deliver WM_TIMER
// until killed and end with their window; a broadcast reaches every window.

#include "player/runtime/device_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "player/runtime/host_runtime.h"
#include "tests/support/loop_wait.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace pelorine::player;
namespace fs = std::filesystem;

using test_support::run_until;

TEST(device_watch, announces_the_watched_names_as_they_appear) {
    event_loop loop;
    test_support::temp_dir dir("devwatch");
    std::vector<std::string> arrived;
    device_watch watch(loop, [&](const std::string& path) { arrived.push_back(path); });
    const std::string port = dir / "RFCOMM0";
    const std::string link = dir / "phone";
    test_support::write_file(dir / "target-1", "x");
    test_support::write_file(dir / "target-2", "x");
    watch.watch(port);
    watch.watch(link);
    watch.watch(port);  // twice: once

    test_support::write_file(dir / "other", "x");    // not watched
    test_support::write_file(dir / "rfcomm0", "x");  // the port, in another letter case
    ASSERT_TRUE(run_until(loop, [&] { return !arrived.empty(); }));
    EXPECT_EQ(arrived.front(), port);

    // A link re-pointed in one step, as udev does it.
    arrived.clear();
    fs::create_symlink(dir / "target-1", dir / "phone.new");
    fs::rename(dir / "phone.new", link);
    ASSERT_TRUE(run_until(loop, [&] { return !arrived.empty(); }));
    EXPECT_EQ(arrived.front(), link);
    for (const auto& a : arrived) EXPECT_NE(a, dir / "other");
    EXPECT_EQ(watch.size(), 2u);
}

LRESULT count_timers(HWND, UINT message, WPARAM wparam, LPARAM);
std::vector<std::pair<UINT, WPARAM>>* g_messages = nullptr;
LRESULT count_timers(HWND, UINT message, WPARAM wparam, LPARAM) {
    if (g_messages) g_messages->emplace_back(message, wparam);
    return 0;
}

TEST(window_timers, deliver_until_killed_and_end_with_their_window) {
    event_loop loop;
    console out(-1);
    message_windows windows(loop);
    service_registry services;
    host_runtime runtime(loop, out, services, windows, nullptr);
    std::vector<std::pair<UINT, WPARAM>> messages;
    g_messages = &messages;
    WNDCLASSW cls{};
    cls.lpfnWndProc = &count_timers;
    cls.lpszClassName = L"timer_test";
    ASSERT_NE(windows.register_class(cls), 0);
    HWND w = windows.create("timer_test", "", nullptr, nullptr);
    ASSERT_TRUE(w);

    ASSERT_TRUE(runtime.set_timer(w, 7, 1));
    ASSERT_TRUE(run_until(loop, [&] { return messages.size() >= 3; }));
    EXPECT_EQ(messages.front(), (std::pair<UINT, WPARAM>{WM_TIMER, 7}));
    EXPECT_TRUE(runtime.kill_timer(w, 7));
    EXPECT_FALSE(runtime.kill_timer(w, 7));

    // A timer of a destroyed window goes with it; a broadcast reaches the windows that exist.
    HWND other = windows.create("timer_test", "", nullptr, nullptr);
    ASSERT_TRUE(runtime.set_timer(w, 8, 1));
    ASSERT_TRUE(runtime.destroy_window(w));
    EXPECT_FALSE(runtime.kill_timer(w, 8));
    EXPECT_FALSE(runtime.set_timer(w, 9, 1));
    messages.clear();
    windows.broadcast(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
    EXPECT_EQ(messages, (std::vector<std::pair<UINT, WPARAM>>{{WM_DEVICECHANGE, DBT_DEVICEARRIVAL}}));
    windows.destroy(other);
    g_messages = nullptr;
}

}  // namespace
