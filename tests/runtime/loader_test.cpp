/*
 * Checks how shared libraries become loaded components and how name/value pairs become stored
 * setting bytes. The fixture builds a loop, console, windows and registry, makes a runtime over
 * them the process-wide host API, and gives the same registry and console to a component_loader.
 * Tests load libraries and read the outcome from the loader's list, the registry's counts and the
 * console's error lines. The folder checks call static path functions on temporary directories
 * instead and load nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/core.h"
#include "host/services/component_services.h"
#include "player/components/component_loader.h"
#include "player/components/settings.h"
#include "player/runtime/host_runtime.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace pelorine::player;
namespace fs = std::filesystem;

/// Loads components into this process, with the runtime over real parts as their host.
class loader_test : public ::testing::Test {
protected:
    // Runs before each test body, so the runtime is already the host API when a test calls load().
    void SetUp() override { host::set_api(&runtime); }
    void TearDown() override {
        // The registry is emptied first, while the host API is still set. The pointer is cleared
        // after that, because the runtime it refers to is a member of this fixture and ends with
        // it.
        services.clear();
        host::set_api(nullptr);
    }

    std::vector<console::line> errors() const {
        std::vector<console::line> out;
        // The local vector hides the console member of the same name, hence this->. Lines after
        // sequence 0 are taken as the whole output so far.
        for (auto& l : this->out.lines_after(0))
            if (l.error) out.push_back(l);
        return out;
    }

    // Members are built from top to bottom and destroyed in reverse. The runtime and the loader
    // are constructed from the members above them, so they must stay last.
    event_loop loop;
    console out{-1};
    message_windows windows{loop};
    service_registry services;
    host_runtime runtime{loop, out, services, windows, nullptr};
    component_loader loader{runtime, services, out};
};

// The test component stays loaded for the rest of this process (as the host keeps every
// component), so each test looks at it through its own loader and registry.
TEST_F(loader_test, a_component_hands_over_its_services_in_order_its_settings_and_its_module) {
    ASSERT_TRUE(loader.load(TEST_COMPONENT));
    EXPECT_TRUE(errors().empty());
    ASSERT_EQ(loader.components().size(), 1u);
    const auto& c = *loader.components()[0];
    // The loader is expected to record an absolute, normalized path, so the expected value is put
    // through the same two steps.
    EXPECT_EQ(c.file, fs::absolute(TEST_COMPONENT).lexically_normal().string());
    EXPECT_STREQ(c.module.file_path, c.file.c_str());

    EXPECT_EQ(services.count(host::initquit::class_guid), 2u);
    auto version = host::standard_api_create<host::componentversion>();
    std::string file, name;
    version->get_file_name(file);
    version->get_component_name(name);
    // Only the last part of the path is handed to the component, not its folder.
    EXPECT_EQ(file, "test_component.so") << "the file name the host gave at load";
    EXPECT_EQ(name, "Test component");

    std::vector<std::string> names;
    for (auto* s : loader.settings()) names.emplace_back(s->name());
    // The vector comparison also pins the order in which the settings are listed.
    EXPECT_EQ(names, (std::vector<std::string>{"test_number", "test_text", "test_runs"}));
}

TEST_F(loader_test, the_same_library_twice_is_skipped) {
    ASSERT_TRUE(loader.load(TEST_COMPONENT));
    // Puts a "." step before the file name, as in /x/./test_component.so: the text differs but the
    // file is the same.
    fs::path dotted = fs::path(TEST_COMPONENT).parent_path() / "." / fs::path(TEST_COMPONENT).filename();
    EXPECT_FALSE(loader.load(dotted));
    EXPECT_EQ(loader.components().size(), 1u);
    // Still the two from the first load: the refused call must not register them again.
    EXPECT_EQ(services.count(host::initquit::class_guid), 2u);
    EXPECT_TRUE(errors().empty()) << "a duplicate is no error";
}

TEST_F(loader_test, libraries_that_are_no_components_get_one_error_line_each_and_are_skipped) {
    test_support::temp_dir dir;
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // load() reads the file.
    std::ofstream(dir / "x.so") << "this is a text file, not a library\n";
    struct {
        std::string file;
        std::string reason;
    } cases[] = {
        {dir / "x.so", ""},
        {NO_EXPORT_COMPONENT, "does not export foobar2000_get_interface"},
        {dir / "missing.so", ""},
    };
    for (const auto& c : cases) {
        // Taking the sequence number before each load separates its lines from those of earlier
        // cases, so the count of one below is per library.
        auto before = out.last_sequence();
        EXPECT_FALSE(loader.load(c.file)) << c.file;
        auto lines = out.lines_after(before);
        ASSERT_EQ(lines.size(), 1u) << c.file;
        EXPECT_TRUE(lines[0].error);
        EXPECT_NE(lines[0].text.find(c.file), std::string::npos) << lines[0].text;
        EXPECT_NE(lines[0].text.find(c.reason), std::string::npos) << lines[0].text;
    }
    EXPECT_TRUE(loader.components().empty());
    // A failed load must leave nothing behind, neither in the component list nor in the registry.
    EXPECT_EQ(services.count(host::initquit::class_guid), 0u);
    // A good one still loads after them.
    EXPECT_TRUE(loader.load(TEST_COMPONENT));
}

TEST_F(loader_test, the_components_folder_lists_its_libraries_sorted) {
    test_support::temp_dir dir;
    // Written with "b.so" ahead of "a.so", so creation order is not already the sorted order. The
    // other two names do not end in ".so" and must be left out.
    for (auto name : {"b.so", "a.so", "notes.txt", "c.so.1"}) std::ofstream(dir / name) << "x";
    // A directory is passed over even though its name ends in ".so".
    fs::create_directory(dir / "folder.so");
    auto found = component_loader::find_in(dir.path());
    EXPECT_EQ(found, (std::vector<fs::path>{dir / "a.so", dir / "b.so"}));
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(component_loader::find_in(dir / "missing").empty());
    EXPECT_EQ(component_loader::default_folder().filename(), "components");
}

TEST(component_folder, beside_the_program_in_a_build_tree_else_the_installed_one) {
    test_support::temp_dir prefix;
    fs::create_directories(prefix.path() / "bin");
    fs::create_directories(prefix.path() / "build" / "components");
    // "build" has a components folder beside the program, so that one is chosen. "bin" has none,
    // which leads to the installed location below.
    EXPECT_EQ(component_loader::default_folder_for(prefix.path() / "build" / "pelorine"),
              prefix.path() / "build" / "components");
    // Installed: a folder of its own under the library folder, whatever the prefix.
    auto installed = component_loader::default_folder_for(prefix.path() / "bin" / "pelorine");
    EXPECT_EQ(installed.filename(), "components");
    EXPECT_EQ(installed.parent_path().filename(), "pelorine");
    // mismatch() compares the paths element by element, and its first iterator reaches the end of
    // the prefix only when installed begins with the whole prefix.
    EXPECT_EQ(std::mismatch(prefix.path().begin(), prefix.path().end(), installed.begin()).first, prefix.path().end())
        << installed << " is not under " << prefix.path();
    EXPECT_NE(installed.parent_path().parent_path(), prefix.path() / "bin");
}

TEST_F(loader_test, set_assignments_convert_values_to_the_stored_form_all_or_nothing) {
    ASSERT_TRUE(loader.load(TEST_COMPONENT));
    auto settings = loader.settings();
    using kv = std::pair<std::string, std::string>;

    // The same name may be given twice: the result has one entry per request, in request order, so
    // three requests give three entries.
    auto ok = resolve_assignments(settings, {{"test_number", "-2"}, {"test_text", "a b=c"}, {"test_text", ""}});
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->size(), 3u);
    EXPECT_EQ((*ok)[0].setting->name(), "test_number");
    // -2 is stored as a 32-bit two's complement number, low byte first: 0xFFFFFFFE becomes FE FF
    // FF FF.
    EXPECT_EQ((*ok)[0].data, (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ((*ok)[1].data, (std::vector<std::uint8_t>{'a', ' ', 'b', '=', 'c'}));
    EXPECT_TRUE((*ok)[2].data.empty());

    struct {
        std::vector<kv> requested;
        std::string mentions;
    } refused[] = {
        {{{"no_such", "1"}}, "unknown setting 'no_such'"},
        {{{"test_number", "1"}, {"no_such", "1"}}, "no_such"},
        {{{"test_number", "seven"}}, "integer"},
        {{{"test_number", "4294967296"}}, "integer"},
        {{{"test_number", ""}}, "integer"},
        {{{"TEST_NUMBER", "1"}}, "unknown setting"},
    };
    // One bad pair refuses the whole request, even when a good test_number comes before it.
    // 4294967296 is 2^32, too large for 32 bits, and names are matched with their case.
    for (const auto& c : refused) {
        auto r = resolve_assignments(settings, c.requested);
        EXPECT_FALSE(r) << c.mentions;
        EXPECT_NE(r.error().find(c.mentions), std::string::npos) << r.error();
    }
    auto unknown = resolve_assignments(settings, {{"no_such", "1"}});
    EXPECT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("test_number"), std::string::npos)
        << "the message lists the known names: " << unknown.error();
}

}  // namespace
