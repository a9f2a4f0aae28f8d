// What the component shows the host: the export, its three services, and the start-up and
// shut-down calls with the real connection and control (the port a real pseudo-terminal).

#include "component/services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/component_client.h"
#include "host/core.h"
#include "tests/component/component_fixture.h"
#include "tools/phone/phone_link.h"

namespace component_tests {
namespace {

using strings = std::vector<std::string>;

// Loads the component through its exported entry point against a fake host and checks what it
// hands back: services, settings, and the lines logged when the host's start-up and shut-down
// hooks run. Each test has its own host and module record, but the settings and g_remote_manager
// are globals, so the fixture resets them around each test. The start-up cases reuse this fixture
// with a parameter table, setting the port and auto-connect before on_init. The last test needs no
// host: it lists the built module's symbols from outside.
class services_test : public ::testing::Test {
protected:
    void SetUp() override {
        restore_default_settings();
        client = foobar2000_get_interface(&host, &module);
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT after on_init never reaches on_quit, so the manager
        // is dropped here, while the fixture's host still exists.
        pelorine::g_remote_manager.reset();
        restore_default_settings();
    }

    template <class T>
    T* service() {
        // Stays null when no service has the GUID, so callers assert on it before use. The GUID
        // match is what justifies the unchecked static_cast.
        T* found = nullptr;
        for (auto* f : client->services())
            if (f->class_guid() == T::class_guid) found = static_cast<T*>(f->instance());
        return found;
    }

    fakes::fake_host host;
    // The last part of this path, foo_pelorine.so, is what get_file_name is expected to return.
    host::module_info module{"/opt/pelorine/components/foo_pelorine.so"};
    host::component_client* client = nullptr;
};

TEST_F(services_test, ModuleOffersExactlyItsThreeServicesAndSevenSettings) {
    std::vector<std::string> classes;
    for (auto* f : client->services()) classes.push_back(f->class_guid().to_string());
    // A multiset ignores the order of the list but still fails if a service is registered twice.
    std::multiset<std::string> got(classes.begin(), classes.end());
    EXPECT_EQ(got, (std::multiset<std::string>{host::initquit::class_guid.to_string(),
                                               host::preferences_page::class_guid.to_string(),
                                               host::componentversion::class_guid.to_string()}));
    std::set<std::string> names;
    for (auto* v : client->settings()) names.insert(std::string(v->name()));
    EXPECT_EQ(names, (std::set<std::string>{"com_port", "music_directory", "title_format", "auto_connect",
                                            "random_next", "use_specific_playlist", "playlist_index"}));
    // Compares addresses: the entry point must have kept the very pointer that SetUp passed in.
    EXPECT_EQ(host::module_instance(), &module);
}

TEST_F(services_test, ComponentVersionNamesTheModuleFile) {
    auto* version = service<host::componentversion>();
    ASSERT_NE(version, nullptr);
    std::string name, number, file, about;
    version->get_component_name(name);
    version->get_component_version(number);
    version->get_file_name(file);
    version->get_about_message(about);
    EXPECT_EQ(name, "Pelorine");
    EXPECT_EQ(number, "1.1");
    EXPECT_EQ(file, "foo_pelorine.so");
    EXPECT_FALSE(about.empty());
}

TEST_F(services_test, PreferencesPageAnswersTheHost) {
    auto* page = service<host::preferences_page>();
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(page->get_name(), "Pelorine");
    EXPECT_EQ(page->get_guid().to_string(), "{B3BBE560-14AE-4F72-B46B-3736497FB0DA}");
    EXPECT_EQ(page->get_parent_guid(), host::preferences_branch_tools);
    EXPECT_FALSE(page->reset_query());
    std::string url = "unchanged";
    EXPECT_FALSE(page->get_help_url(url));
    page->reset();
    EXPECT_EQ(page->create(host.main_window()), nullptr);
}

struct startup_case {
    const char* name;
    int auto_connect;
    /// Port setting; "PTY" stands for the slave of a pseudo-terminal the test holds.
    std::string port;
    // Everything the host should have logged once on_init returns, in order.
    strings startup_lines;
};

/// Names the case in test listings instead of dumping its bytes.
void PrintTo(const startup_case& c, std::ostream* os) { *os << c.name; }

class startup_test : public services_test, public ::testing::WithParamInterface<startup_case> {};

/// Replaces "PTY" in the expected lines with the slave's path.
strings with_port(strings lines, const std::string& port) {
    // Replaces the first "PTY" in a line and leaves other lines alone: with port /dev/pts/3,
    // "Connecting to serial port PTY" becomes "Connecting to serial port /dev/pts/3".
    for (auto& l : lines)
        if (auto at = l.find("PTY"); at != std::string::npos) l.replace(at, 3, port);
    return lines;
}

TEST_P(startup_test, StartUpAndShutDownWriteTheirLinesInOrder) {
    const auto& c = GetParam();
    std::string error;
    // Created in every case, even for "no_device", which then ignores its path.
    auto phone = phone::phone_link::create_pty(error);
    ASSERT_TRUE(phone) << error;
    const std::string port = c.port == "PTY" ? phone->slave_path() : c.port;
    // Both settings must be in place before on_init, whose expected lines depend on them.
    pelorine::cfg_auto_connect = c.auto_connect;
    pelorine::cfg_com_port = port;
    auto* hooks = service<host::initquit>();
    ASSERT_NE(hooks, nullptr);

    hooks->on_init();
    EXPECT_EQ(host.lines(), with_port(c.startup_lines, port));
    // The manager must exist in all three cases, also when connecting failed or was not tried.
    ASSERT_NE(pelorine::g_remote_manager, nullptr);

    if (pelorine::g_remote_manager->is_active()) {
        // The link works end to end: the phone checks it.
        ASSERT_TRUE(phone->write_all(std::vector<std::uint8_t>{'C', 'H', 'C', 'K'}));
        std::vector<std::uint8_t> reply;
        // The answer needs the host to run, so each try reads only briefly and then lets the host
        // go on. Bytes add up in reply across tries; if 5 seconds pass without one, the comparison
        // below fails on an empty reply.
        host.pump_until(
            [&] {
                auto got = phone->read_until_quiet(std::chrono::milliseconds(5), std::chrono::milliseconds(10));
                reply.insert(reply.end(), got.begin(), got.end());
                return !reply.empty();
            },
            std::chrono::seconds(5));
        EXPECT_EQ(reply, std::vector<std::uint8_t>{'Y'});
    }

    // Drops the start-up lines so that the next comparison sees only those of on_quit.
    host.clear_lines();
    hooks->on_quit();
    // "Deactivated" is expected on both sides of "Terminating", even in the cases where the link
    // never became active.
    EXPECT_EQ(host.lines(), (strings{"Deactivated", "Terminating", "Deactivated"}));
    EXPECT_EQ(pelorine::g_remote_manager, nullptr);
    if (c.port == "PTY") {
        EXPECT_TRUE(phone->wait_for_peer_gone(std::chrono::seconds(5))) << "port left open";
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, startup_test,
    ::testing::Values(
        startup_case{"no_auto_connect", 0, "PTY", {"Initializing", pelorine::link_off_line}},
        startup_case{
            "no_device",
            1,
            "/nonexistent/pelorine-port",
            {"Initializing", "Connecting to serial port /nonexistent/pelorine-port", "ERROR : Could not connect!",
             "ERROR : /nonexistent/pelorine-port: No such file or directory", "Deactivated"}},
        startup_case{"pty", 1, "PTY", {"Initializing", "Connecting to serial port PTY", "Connected.", "Activated"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(component_module, ExportsExactlyOneSymbol) {
    std::string command = std::string("nm -D --defined-only '") + PELORINE_COMPONENT_MODULE + "'";
    // pclose is the deleter, so the pipe is closed on every way out, a failed ASSERT included.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    strings symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        // nm prints address, type and name separated by spaces, so the name is what follows the
        // last one.
        auto space = l.find_last_of(' ');
        symbols.push_back(space == std::string::npos ? l : l.substr(space + 1));
    }
    EXPECT_EQ(symbols, strings{"foobar2000_get_interface"});
}

}  // namespace
}  // namespace component_tests
