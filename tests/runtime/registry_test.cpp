/*
 * Runs the service registry, console, windows and config store behind a real host runtime, and the
 * title formatting help command by itself. The fixture makes its runtime the process's host, so
 * the host's free functions and typed lookups called in a test end up in the fixture's own parts.
 * Services go into the registry under a class GUID and come back through a single lookup, an
 * enumeration or the runtime's count and get. Results are read from a log the hooks share or from
 * the lines the console keeps. The store test skips the fixture and calls its runtime directly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/core.h"
#include "host/services/component_services.h"
#include "player/runtime/host_runtime.h"
#include "player/runtime/title_formatting_help.h"
#include "player/store/config_store.h"
#include "player/store/database.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace pelorine::player;

/// A start/stop hook that only tells which one it is.
class named_hook : public host::initquit {
public:
    explicit named_hook(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void on_init() override { log_.push_back(name_); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    // Borrowed: the log must outlive the hook. In the fixture it is declared before the registry,
    // so it is destroyed after it.
    std::vector<std::string>& log_;
};

/// The host runtime over real parts: a loop, a console (ring only), windows and the registry; the
/// runtime is the process's host while the fixture lives.
class runtime_fixture : public ::testing::Test {
protected:
    void SetUp() override { host::set_api(&runtime); }
    void TearDown() override {
        // Services go while the runtime is still the host, so a destructor that calls the host
        // still finds it. The pointer is then taken back before the runtime dies with the fixture.
        services.clear();
        host::set_api(nullptr);
    }

    // The pointer from make_service ends with the statement, so the one returned must hold a
    // reference of its own for the hook to live on.
    host::service_ptr<host::service_base> hook(const std::string& name) {
        return host::service_ptr<host::service_base>(host::make_service<named_hook>(name, log).get());
    }

    std::vector<std::string> log;
    event_loop loop;
    console out{-1};
    message_windows windows{loop};
    service_registry services;
    // Declared last because it is built from the members above it, and so it is also destroyed
    // first. The null is the config store: tests on this fixture run without one.
    host_runtime runtime{loop, out, services, windows, nullptr};
};

TEST_F(runtime_fixture, lookup_expects_exactly_one_instance) {
    struct {
        int instances;
        const char* error;  // null: found
    } cases[] = {{0, "Service not found"}, {1, nullptr}, {2, "Service duplicated"}, {3, "Service duplicated"}};
    for (const auto& c : cases) {
        // Without this the cases would add up to 0, 1, 3 and 6 instances instead of the counts in
        // the table.
        services.clear();
        for (int i = 0; i < c.instances; ++i)
            services.add(host::initquit::class_guid, hook("hook " + std::to_string(i)));
        if (c.error) {
            try {
                // The lookup has to throw here; reaching the next line is the failure.
                host::standard_api_create<host::initquit>();
                ADD_FAILURE() << c.instances << " instances: no error";
            } catch (const host::service_error& e) {
                EXPECT_STREQ(e.what(), c.error) << c.instances << " instances";
            }
        } else {
            auto found = host::standard_api_create<host::initquit>();
            ASSERT_TRUE(found);
            // The cast holds because this test registers nothing but named_hook objects under this
            // class.
            EXPECT_EQ(static_cast<named_hook*>(found.get())->name(), "hook 0");
        }
    }
}

TEST_F(runtime_fixture, instances_of_a_class_keep_registration_order_and_classes_stay_apart) {
    services.add(host::initquit::class_guid, hook("a"));
    // Registered between "a" and "b", so a registry that mixed classes would show it in the
    // enumeration or in the counts.
    services.add(host::mainmenu_commands::class_guid,
                 host::service_ptr<host::service_base>(host::make_service<title_formatting_help>(out).get()));
    services.add(host::initquit::class_guid, hook("b"));
    services.add(host::initquit::class_guid, hook("c"));
    for (auto& h : host::service_enum<host::initquit>()) h->on_init();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(runtime.service_count(host::mainmenu_commands::class_guid), 1u);
    // Three hooks have the indexes 0 to 2, so 3 is the first one past the end: it gives an empty
    // pointer, not an error.
    EXPECT_FALSE(runtime.service_get(host::initquit::class_guid, 3));
    EXPECT_EQ(runtime.service_count(host::preferences_page::class_guid), 0u);
}

TEST_F(runtime_fixture, released_services_are_destroyed_when_the_registry_clears) {
    // Static because a local struct cannot use the automatic variables of the function around it.
    static int alive = 0;
    struct counted : host::initquit {
        counted() { ++alive; }
        ~counted() { --alive; }
    };
    services.add(host::initquit::class_guid,
                 host::service_ptr<host::service_base>(host::make_service<counted>().get()));
    services.add(host::initquit::class_guid,
                 host::service_ptr<host::service_base>(host::make_service<counted>().get()));
    // The pointers made in the two calls are gone by now, so only the registry's references keep
    // the objects alive.
    EXPECT_EQ(alive, 2);
    services.clear();
    EXPECT_EQ(alive, 0);
}

TEST_F(runtime_fixture, the_title_formatting_help_command_is_found_by_its_guid_and_writes_a_line) {
    services.add(host::mainmenu_commands::class_guid,
                 host::service_ptr<host::service_base>(host::make_service<title_formatting_help>(out).get()));
    // The checks sit inside the loops and would be skipped in silence if no command matched; this
    // flag catches that.
    bool found = false;
    for (auto& group : host::service_enum<host::mainmenu_commands>())
        for (std::size_t i = 0; i < group->get_command_count(); ++i) {
            if (group->get_command(i) != host::mainmenu_title_formatting_help) continue;
            found = true;
            std::string name;
            group->get_name(i, name);
            EXPECT_EQ(name, "Title formatting help");
            // Taken just before the call, so that only lines written by execute are counted.
            auto before = out.last_sequence();
            // Neither an address nor a shower was set, so the command answers with a console line.
            group->execute(i, nullptr);
            auto lines = out.lines_after(before);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_FALSE(lines[0].error);
            EXPECT_NE(lines[0].text.find("Title formatting help"), std::string::npos);
        }
    EXPECT_TRUE(found);
}

TEST_F(runtime_fixture, host_calls_reach_the_console_main_thread_and_windows) {
    host::console::print("plain");
    host::console::error("failed");
    auto lines = out.lines_after(0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "plain");
    EXPECT_FALSE(lines[0].error);
    EXPECT_EQ(lines[1].text, "failed");
    EXPECT_TRUE(lines[1].error);

    EXPECT_TRUE(host::core_api::is_main_thread());
    // Starts as true so that the check fails if the thread leaves it untouched; the join makes
    // reading it afterwards free of a race.
    bool off_main = true;
    std::thread([&] { off_main = host::core_api::is_main_thread(); }).join();
    EXPECT_FALSE(off_main);
    EXPECT_EQ(host::core_api::get_main_window(), windows.main_window());

    // The metadata lock is recursive for its holder and keeps other threads out meanwhile.
    std::atomic<bool> got{false};
    // Lives outside the block because it can only be joined once both locks are released; a join
    // inside would wait forever.
    std::thread other;
    {
        host::in_metadb_sync outer;
        host::in_metadb_sync inner;
        other = std::thread([&] {
            host::in_metadb_sync lock;
            got = true;
        });
        // Gives the other thread time to reach the lock. If it starts late, got is still false, so
        // a slow machine does not fail the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(got) << "another thread took the lock while it was held";
    }
    other.join();
    EXPECT_TRUE(got);
}

TEST(host_runtime_store, setting_changes_are_written_through_to_the_store_at_once) {
    test_support::temp_dir dir;
    auto opened = store::database::open(dir / "pelorine.db");
    ASSERT_TRUE(opened.db) << opened.error;
    // The store works on the handle of opened.db, which therefore has to outlive it; locals are
    // destroyed in reverse order, so it does.
    auto config = store::config_store::open(opened.db->handle());
    ASSERT_TRUE(config) << config.error();
    event_loop loop;
    console out{-1};
    message_windows windows{loop};
    service_registry services;
    host_runtime runtime{loop, out, services, windows, config->get()};
    const auto id = host::guid::make("{0E6C7D53-3B43-4C42-9F3B-5C1D1F5A0001}");
    const std::uint8_t data[] = {1, 2, 3, 4};
    runtime.config_write(id, data);
    // Another connection to the same file sees the committed value.
    auto second = store::database::open(dir / "pelorine.db");
    ASSERT_TRUE(second.db);
    auto other = store::config_store::open(second.db->handle());
    ASSERT_TRUE(other) << other.error();
    auto stored = (*other)->read(id);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // A failed write would be expected to leave a line here; none was written.
    EXPECT_TRUE(out.lines_after(0).empty());
}

}  // namespace

namespace {

using namespace pelorine::player;

TEST(title_formatting_help_test, the_command_shows_the_help_page_or_writes_where_it_is) {
    struct help_case {
        const char* name;
        std::string address;
        /// -1: no shower; 0: a shower that finds no browser; 1: one that shows the page.
        int shower;
        std::vector<std::string> lines;
    };
    // A shower that returns true is enough and nothing is written. Without one, or when it returns
    // false, the command writes the address, or says that the web interface is off if it has no
    // address.
    const help_case cases[] = {
        {"shown in the browser", "http://127.0.0.1:8780/help", 1, {}},
        {"no browser shows the host",
         "http://127.0.0.1:8780/help",
         0,
         {"Title formatting help: http://127.0.0.1:8780/help"}},
        {"no shower yet", "http://127.0.0.1:8780/help", -1, {"Title formatting help: http://127.0.0.1:8780/help"}},
        {"no web interface", "", -1, {"Title formatting help: the help is a page of the web interface, which is off"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console out(-1);
        auto service = host::make_service<title_formatting_help>(out);
        auto& help = *service;
        help.set_address(c.address);
        int shown = 0;
        // For -1 set_shower is not called at all, which is a different state from a shower that
        // returns false.
        if (c.shower >= 0)
            help.set_shower([&] {
                ++shown;
                return c.shower == 1;
            });
        help.execute(0, nullptr);
        std::vector<std::string> lines;
        for (const auto& l : out.lines_after(0)) lines.push_back(l.text);
        EXPECT_EQ(lines, c.lines);
        // A shower is asked exactly once, even when it fails.
        EXPECT_EQ(shown, c.shower >= 0 ? 1 : 0);
    }
}

}  // namespace
