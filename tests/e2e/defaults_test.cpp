// A fresh profile on this platform: the port is the host's own Bluetooth profile and the music
// folder is the user's; stored values are kept as they are.

#include <filesystem>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class defaults_test : public e2e_test {
protected:
    /// A host on a fresh profile, with only the settings given, and this home folder.
    void start_fresh(const std::filesystem::path& home, strings sets) {
        strings args = {"--profile", r.profile.string(), "--audio", "null", "--http", "off"};
        for (auto& s : sets) args.insert(args.end(), {"--set", s});
        host = std::make_unique<host_process>(
            args, strings{"HOME=" + home.string(), "XDG_CONFIG_HOME=",
                          "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (r.dir.path() / "no-bus").string()});
    }
};

TEST_F(defaults_test, FreshProfileUsesTheBluetoothPortAndTheUsersMusicFolder) {
    const auto home = r.dir.path() / "home";
    test_support::write_file(home / ".config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
    test_support::write_wav(home / "Tunes" / "a.wav", 0.1);

    // Nothing set: the link stays off, and the console says how to turn it on.
    start_fresh(home, {});
    ASSERT_TRUE(host->wait_for_line(link_off, start_limit)) << dump();
    host->signal(SIGTERM);
    ASSERT_TRUE(host->wait_exit(start_limit)) << dump();

    start_fresh(home, {"auto_connect=1"});
    ASSERT_TRUE(host->wait_for_line("Connecting to serial port bluetooth", start_limit)) << dump();
    host->signal(SIGTERM);
    ASSERT_TRUE(host->wait_exit(start_limit)) << dump();

    // The music folder, seen by the phone: the root of a listing is the folder as set.
    start_fresh(home, {"com_port=" + r.port.string()});
    ASSERT_TRUE(host->wait_for_line("Activated", start_limit)) << dump();
    auto listing = phone::decode_listing(ask("LIST", phone::reply_kind::listing));
    ASSERT_TRUE(listing && !listing->empty()) << dump();
    EXPECT_EQ(listing->front().name, (home / "Tunes").string()) << dump();
    stop_cleanly();
}

}  // namespace
}  // namespace e2e
