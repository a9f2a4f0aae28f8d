// The preferences page driven through the host's dialogs as a user drives it: the real host
// runtime (main loop, console, message windows, dialog manager), the component's own services and
// template handed over by its export, its real link on a pseudo-terminal, and a scripted playlist
// manager.

#include "component/preferences_page.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/remote_manager.h"
#include "component/services.h"
#include "component/settings.h"
#include "host/component_client.h"
#include "host/core.h"
#include "host/helpers.h"
#include "host/services/component_services.h"
#include "player/components/component_loader.h"
#include "player/runtime/console.h"
#include "player/runtime/dialogs.h"
#include "player/runtime/event_loop.h"
#include "player/runtime/host_runtime.h"
#include "player/runtime/preferences.h"
#include "player/runtime/service_registry.h"
#include "player/runtime/windows.h"
#include "tests/component/default_settings.h"
#include "tests/fakes/fake_player_services.h"
#include "tests/link/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace pelorine;
using namespace pelorine::player;
using strings = std::vector<std::string>;
namespace ids = preferences_ids;

/// Main-menu commands that record which of them ran.
class recording_commands final : public fakes::counted_object<host::mainmenu_commands> {
public:
    // `ran` is shared by all groups of a test, so it shows the order of execution across them. It
    // is kept by reference and must outlive the object.
    recording_commands(std::string name, std::vector<host::guid> commands, strings& ran)
        : name_(std::move(name)), commands_(std::move(commands)), ran_(ran) {}
    std::size_t get_command_count() override { return commands_.size(); }
    // An index past the end gives an empty guid instead of reading outside the vector.
    host::guid get_command(std::size_t i) override { return i < commands_.size() ? commands_[i] : host::guid{}; }
    void get_name(std::size_t, std::string& out) override { out = name_; }
    bool get_description(std::size_t, std::string&) override { return false; }
    // The group's name and the command's index together identify what ran: "second#1" is the
    // command at index 1 of the group "second".
    void execute(std::size_t i, host::service_base*) override { ran_.push_back(name_ + "#" + std::to_string(i)); }

private:
    std::string name_;
    std::vector<host::guid> commands_;
    strings& ran_;
};

// A command the help button must pass over, since it differs from the help command's guid.
constexpr host::guid other_command = host::guid::make("{0B0B0B0B-1111-2222-3333-444455556666}");

// Assembles the host runtime around the component linked into the test, so that a page opened here
// runs the component's own dialog code. Tests act on controls by their ids and read back three
// things: the controls, the stored settings and the running manager.
class page_test : public ::testing::Test {
protected:
    // The order matters: the settings and HOME are in place before the component starts, and its
    // services and the playlist manager are registered before the start hooks run, so that the
    // hooks can find them.
    void SetUp() override {
        component_tests::restore_default_settings();
        // Stays empty when HOME was not set, so that `TearDown` removes the variable again instead
        // of leaving an empty one.
        if (const char* h = ::getenv("HOME")) saved_home = h;
        std::filesystem::create_directories(tree.path() / "home");
        ::setenv("HOME", (tree / "home").c_str(), 1);

        runtime.set_dialogs(&dialogs);
        client = foobar2000_get_interface(&runtime, &module);
        ASSERT_NE(client, nullptr);
        // Registers what the component exports under the class guid each factory names, playing
        // the part of the host's loader.
        for (auto* f : client->services())
            services.add(f->class_guid(), host::service_ptr<host::service_base>(f->instance()));
        services.add(host::playlist_manager::class_guid, host::service_ptr<host::service_base>(&playlists));
        for (auto& hook : host::service_enum<host::initquit>()) hook->on_init();
    }

    void TearDown() override {
        // Takes things down in the reverse of their setup: pages close while the component still
        // runs, the quit hooks run while the services are still registered, and the host interface
        // is withdrawn last, before the runtime behind it is destroyed.
        for (auto id : dialogs.dialogs()) dialogs.destroy(dialog_manager::handle_of(id));
        for (auto& hook : host::service_enum<host::initquit>()) hook->on_quit();
        windows.destroy(windows.main_window());
        services.clear();
        host::set_api(nullptr);
        if (saved_home)
            ::setenv("HOME", saved_home->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

    /// The template the host found among the module's resources.
    const host::dialog_template* find_template(HINSTANCE instance, int id) {
        // The address of `module` serves as the instance handle, so any other handle finds
        // nothing. The check of `client` covers lookups before `SetUp` has obtained it.
        if (instance != &module || !client) return nullptr;
        for (const auto* t : client->resources())
            if (t->resource_id == id) return t;
        return nullptr;
    }

    // Remembers the page for the other helpers. The console mark is set last, so lines written
    // before or during opening do not show up in `new_lines`.
    void open() {
        auto id = open_preferences_page(config_tessaly::page_guid);
        ASSERT_TRUE(id);
        dialog = *id;
        seen_lines = out.last_sequence();
    }
    dialog_state state() { return dialogs.state(dialog).value(); }
    // Reads the state anew on each call, so a test sees the effect of its last action. The loop
    // binds to a member of the returned temporary, which keeps that whole state alive until the
    // loop ends. An unknown id is a test failure and gives an empty control.
    control_state control(int id) {
        for (auto& c : state().controls)
            if (c.id == id) return c;
        ADD_FAILURE() << "no control " << id;
        return {};
    }
    // The dialog manager addresses controls by position, while the tests name them by resource id.
    int index_of(int id) { return control(id).index; }

    // Replaces the whole text of the field. The outcome comes through a callback; if that has not
    // run by the time act_text returns, the result is no_dialog, which fails a comparison with
    // finished.
    action_outcome type(int id, std::string text) {
        std::optional<action_outcome> got;
        dialogs.act_text(dialog, index_of(id), std::move(text), [&](action_outcome o) { got = o; });
        return got.value_or(action_outcome::no_dialog);
    }
    action_outcome click(int id) {
        std::optional<action_outcome> got;
        dialogs.act_click(dialog, index_of(id), [&](action_outcome o) { got = o; });
        return got.value_or(action_outcome::no_dialog);
    }
    // `n` counts from zero, as the stored playlist index does.
    action_outcome select(int id, int n) {
        std::optional<action_outcome> got;
        dialogs.act_select(dialog, index_of(id), n, [&](action_outcome o) { got = o; });
        return got.value_or(action_outcome::no_dialog);
    }
    /// Clicks "..." and, once the chooser is open, runs `user` in the nested loop.
    void browse(const std::function<void(const chooser_state&)>& user) {
        std::optional<action_outcome> got;
        // The click does not return while the chooser is open, so `user` is posted and the nested
        // loop picks it up after this callback is done. `user` has to end the chooser by picking,
        // cancelling or closing the page; otherwise the nested loop goes on.
        dialogs.act_click(dialog, index_of(ids::browse), [&](action_outcome o) {
            got = o;
            if (o == action_outcome::chooser_open) loop.post([&] { user(dialogs.chooser().value()); });
        });
        EXPECT_EQ(got, action_outcome::chooser_open);
        EXPECT_FALSE(dialogs.chooser());
    }

    /// Console lines written since the page opened (or the last call), errors after "ERROR : ".
    strings new_lines() {
        strings lines;
        for (const auto& l : out.lines_after(seen_lines)) lines.push_back((l.error ? "ERROR : " : "") + l.text);
        // Moves the mark forward, so a line is returned by one call only.
        seen_lines = out.last_sequence();
        return lines;
    }

    /// Main-menu commands a test registers; they outlive the registry's references.
    recording_commands& add_commands(std::string name, std::vector<host::guid> commands) {
        // Held through pointers, so the objects stay where they are when the vector grows and the
        // registry's references remain valid.
        groups.push_back(std::make_unique<recording_commands>(std::move(name), std::move(commands), ran));
        services.add(host::mainmenu_commands::class_guid, host::service_ptr<host::service_base>(groups.back().get()));
        return *groups.back();
    }

    // Sequence number of the last console line already accounted for, set by `open` and
    // `new_lines`.
    std::uint64_t seen_lines = 0;
    strings ran;
    // Declared before `services`, so the commands are destroyed after the registry that refers to
    // them.
    std::vector<std::unique_ptr<recording_commands>> groups;
    test_support::temp_dir tree{"page"};
    std::optional<std::string> saved_home;
    fakes::request_log log;
    fakes::fake_playlist_manager playlists{log};
    // The windows, the runtime and the dialog manager below are built on this loop, so it has to
    // come before them and outlive them.
    event_loop loop;
    console out{-1};
    service_registry services;
    message_windows windows{loop};
    host_runtime runtime{loop, out, services, windows, nullptr};
    // Sends template lookups to `find_template`, so the page is built from the component's own
    // resources.
    dialog_manager dialogs{loop, [this](HINSTANCE instance, int id) { return find_template(instance, id); }};
    host::module_info module{"/components/foo_pelorine.so"};
    host::component_client* client = nullptr;
    // The page opened last; the helpers act on this one.
    dialog_id dialog = 0;
};

// The tree has exactly two nodes: a branch that is no page itself, and the component's page, which
// names the branch as its parent.
TEST_F(page_test, the_tools_branch_holds_the_page) {
    auto tree_nodes = preferences_tree();
    ASSERT_EQ(tree_nodes.size(), 2u);
    EXPECT_EQ(tree_nodes[0].name, "Tools");
    EXPECT_FALSE(tree_nodes[0].is_page);
    EXPECT_EQ(tree_nodes[1].guid, config_tessaly::page_guid);
    EXPECT_EQ(tree_nodes[1].name, "Pelorine");
    EXPECT_EQ(tree_nodes[1].parent, tree_nodes[0].guid);
    EXPECT_TRUE(tree_nodes[1].is_page);
}

// Opening alone rewrites the stored port: "com7" becomes "COM7" in the setting while the field
// still shows "com7". The other settings come through unchanged.
TEST_F(page_test, opening_shows_the_settings_and_stores_a_lower_case_port_upper_cased) {
    playlists.add_playlist("Default");
    // A UTF-8 name with characters outside ASCII, which must reach the list byte for byte.
    playlists.add_playlist("Jazz \xC3\xA9t\xC3\xA9");
    playlists.add_playlist("Rock");
    cfg_com_port = "com7";
    cfg_music_directory = "/music;/more music";
    cfg_title_format = "%title%";
    cfg_auto_connect = 1;
    cfg_random_next = 0;
    cfg_use_specific_playlist = 1;
    cfg_playlist_index = 1;
    open();

    auto s = state();
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ((std::pair{s.width, s.height}), (std::pair{287, 185}));
    EXPECT_EQ(s.controls.size(), 14u);
    EXPECT_EQ(control(ids::music_directory).text, "/music;/more music");
    EXPECT_EQ(control(ids::com_port).text, "com7");
    EXPECT_EQ(control(ids::title_format).text, "%title%");
    EXPECT_TRUE(control(ids::auto_connect).checked);
    EXPECT_FALSE(control(ids::random_next).checked);
    EXPECT_TRUE(control(ids::specific_playlist).checked);
    // The index counts from zero, so a stored 1 selects the second of the three playlists.
    auto list = control(ids::playlist);
    EXPECT_EQ(list.items, (strings{"Default", "Jazz \xC3\xA9t\xC3\xA9", "Rock"}));
    EXPECT_EQ(list.selected, 1);
    EXPECT_TRUE(list.enabled);

    EXPECT_EQ(cfg_com_port.get(), "COM7");
    EXPECT_EQ(cfg_music_directory.get(), "/music;/more music");
    EXPECT_EQ(g_remote_manager->protocol()->music_directory(), "/music;/more music");
    EXPECT_FALSE(g_remote_manager->is_active()) << "opening the page connects nothing";
}

TEST_F(page_test, the_playlist_list_follows_the_stored_choice) {
    struct list_case {
        const char* name;
        int use_specific;
        int index;
        int selected;
        bool enabled;
    };
    // With the option off, the stored index 2 is still selected but the list is disabled. Index 5
    // lies beyond the three lists, so nothing is selected (-1), yet the list can be used. Index 0
    // is a valid choice and not a sign for none.
    const list_case cases[] = {
        {"specific playlist off", 0, 2, 2, false},
        {"index beyond the list", 1, 5, -1, true},
        {"first playlist", 1, 0, 0, true},
    };
    for (int i = 0; i < 3; ++i) playlists.add_playlist("List " + std::to_string(i));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_use_specific_playlist = c.use_specific;
        cfg_playlist_index = c.index;
        open();
        auto list = control(ids::playlist);
        EXPECT_EQ(list.selected, c.selected);
        EXPECT_EQ(list.enabled, c.enabled);
        // For the second case this means 5 stays stored although nothing is selected.
        EXPECT_EQ(cfg_playlist_index.get(), c.index) << "opening stores no index";
        // Closes the page so that the next case opens a new one, filled from that case's settings.
        dialogs.destroy(dialog_manager::handle_of(dialog));
    }
}

TEST_F(page_test, typing_a_port_stores_each_text_upper_cased_and_does_not_reconnect) {
    open();
    // Successive contents of the field, as when a user types letter by letter, and then a device
    // path, which is stored as "/DEV/RFCOMM0".
    for (const char* typed : {"c", "co", "com", "com9", "/dev/rfcomm0"}) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(type(ids::com_port, typed), action_outcome::finished);
        std::string expected(typed);
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can hold.
        for (auto& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(cfg_com_port.get(), expected);
        EXPECT_EQ(control(ids::com_port).text, typed) << "the field keeps what the user typed";
    }
    // A reconnect would have written lines such as "Deactivated", so silence shows that typing
    // only stores.
    EXPECT_EQ(new_lines(), strings{});
    EXPECT_FALSE(g_remote_manager->is_active());
}

TEST_F(page_test, connect_deactivates_then_activates_on_the_port_in_the_field) {
    for (bool active_before : {false, true}) {
        SCOPED_TRACE(active_before ? "link active" : "link inactive");
        // New for each pass: `first` is the port in use before the page opens, and `second` is the
        // one typed into it. Connect has to move the link from one to the other.
        link_test::pty_pair first, second;
        cfg_com_port = first.slave_path();
        // Done before `open`, so the lines of this first connection are not among those compared
        // below.
        if (active_before) g_remote_manager->set_active(true);
        open();
        EXPECT_EQ(g_remote_manager->is_active(), active_before);
        // Typed in lower case, as a user may: the device is found ignoring case.
        ASSERT_EQ(type(ids::com_port, second.slave_path()), action_outcome::finished);
        EXPECT_EQ(new_lines(), strings{});
        EXPECT_EQ(click(ids::connect), action_outcome::finished);
        std::string port = cfg_com_port.get();
        // The device path contains lower-case letters, so the stored upper-case form has to differ
        // from it. The link opens all the same, which shows the lookup that ignores case.
        EXPECT_NE(port, second.slave_path());
        EXPECT_EQ(port, [&] {
            std::string u = second.slave_path();
            for (auto& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            return u;
        }());
        // The same four lines are expected in both passes: "Deactivated" is written even when no
        // link was active.
        EXPECT_EQ(new_lines(),
                  (strings{"Deactivated", "Connecting to serial port " + port, "Connected.", "Activated"}));
        EXPECT_TRUE(g_remote_manager->is_active());
        EXPECT_EQ(control(ids::connect).text, "Connect") << "the caption never changes";
        // Leaves the link inactive, as the next pass or the end of the test expects.
        g_remote_manager->set_active(false);
        dialogs.destroy(dialog_manager::handle_of(dialog));
    }
}

TEST_F(page_test, connect_on_a_port_that_does_not_open_reports_it_on_the_console) {
    open();
    type(ids::com_port, "/nonexistent/pelorine-port");
    click(ids::connect);
    // The failure gives two error lines, the general one and then the upper-cased path with the
    // system's reason, and ends with a second "Deactivated".
    EXPECT_EQ(new_lines(), (strings{"Deactivated", "Connecting to serial port /NONEXISTENT/PELORINE-PORT",
                                    "ERROR : Could not connect!",
                                    "ERROR : /NONEXISTENT/PELORINE-PORT: No such file or directory", "Deactivated"}));
    EXPECT_FALSE(g_remote_manager->is_active());
    // It waits for the port from now on; the page's next Connect ends that.
    EXPECT_TRUE(g_remote_manager->is_waiting());
}

TEST_F(page_test, the_folder_chooser_appends_the_chosen_folder_after_a_semicolon) {
    std::filesystem::create_directories(tree.path() / "Music" / "Jazz");
    std::filesystem::create_directories(tree.path() / "home" / "Albums");
    // A plain file beside the folder, to show that the chooser lists folders only.
    test_support::write_file(tree.path() / "home" / "notes.txt", "x");
    const std::string music = tree / "Music";
    const std::string home = tree / "home";
    struct browse_case {
        std::string stored;
        std::string starts_at;
        std::string pick;
        std::string expected;
    };
    // "H:\mp3" is no folder here, so the chooser starts at the home folder and the pick is added
    // after a semicolon. An empty setting also starts at home, but the result has no semicolon in
    // front. An existing folder is itself the starting point.
    const browse_case cases[] = {
        {"H:\\mp3", home, home + "/Albums", "H:\\mp3;" + home + "/Albums"},
        {"", home, home, home},
        {music, music, music + "/Jazz", music + ";" + music + "/Jazz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        cfg_music_directory = c.stored;
        open();
        browse([&](const chooser_state& s) {
            EXPECT_EQ(s.title, "Select music directory");
            EXPECT_EQ(s.owner, dialog);
            EXPECT_EQ(s.folder, c.starts_at);
            // Only the home folder has a plain file next to a subfolder, so the listing is checked
            // just for the cases that start there.
            if (s.folder == home) {
                EXPECT_EQ(s.subfolders, strings{"Albums"}) << "folders only";
            }
            EXPECT_TRUE(dialogs.chooser_pick(c.pick));
        });
        // The choice has to arrive in three places: the field, the stored setting and the protocol
        // that is already running.
        EXPECT_EQ(control(ids::music_directory).text, c.expected);
        EXPECT_EQ(cfg_music_directory.get(), c.expected);
        EXPECT_EQ(g_remote_manager->protocol()->music_directory(), c.expected);
        dialogs.destroy(dialog_manager::handle_of(dialog));
    }
}

TEST_F(page_test, a_cancelled_folder_choice_changes_nothing) {
    struct cancel_case {
        const char* name;
        std::function<void(dialog_manager&)> cancel;
    };
    // In the second case the failed pick leaves the chooser open, which is why the cancel after it
    // still succeeds and is needed to end the nested loop.
    const cancel_case cases[] = {
        {"cancel", [](dialog_manager& d) { EXPECT_TRUE(d.chooser_cancel()); }},
        {"a path that is no folder, then cancel",
         [](dialog_manager& d) {
             EXPECT_FALSE(d.chooser_pick("/nonexistent/pelorine"));
             EXPECT_TRUE(d.chooser_cancel());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_music_directory = "/music";
        open();
        browse([&](const chooser_state&) { c.cancel(dialogs); });
        EXPECT_EQ(control(ids::music_directory).text, "/music");
        EXPECT_EQ(cfg_music_directory.get(), "/music");
        dialogs.destroy(dialog_manager::handle_of(dialog));
    }
}

TEST_F(page_test, closing_the_page_while_its_chooser_is_open_changes_nothing) {
    cfg_music_directory = "/music";
    open();
    // The page goes away while its own click is still being handled. `browse` must still return,
    // with the chooser closed too.
    browse([&](const chooser_state&) { dialogs.destroy(dialog_manager::handle_of(dialog)); });
    EXPECT_FALSE(dialogs.state(dialog));
    EXPECT_EQ(cfg_music_directory.get(), "/music");
}

TEST_F(page_test, the_check_boxes_store_their_state) {
    // `applied` reads the value in the running protocol. It is null where only the stored setting
    // is compared.
    struct check_case {
        int id;
        host::cfg_int_t& setting;
        std::function<bool()> applied;
    };
    const check_case cases[] = {
        {ids::auto_connect, cfg_auto_connect, nullptr},
        {ids::random_next, cfg_random_next, [] { return g_remote_manager->protocol()->random_next(); }},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Both settings start at 0, so the first click ticks the box and the second clears it
        // again.
        for (int expected : {1, 0}) {
            EXPECT_EQ(click(c.id), action_outcome::finished);
            EXPECT_EQ(c.setting.get(), expected);
            EXPECT_EQ(control(c.id).checked, expected == 1);
            if (c.applied) {
                EXPECT_EQ(c.applied(), expected == 1);
            }
        }
    }
    EXPECT_FALSE(g_remote_manager->is_active()) << "automatic connection waits for the next start";
}

// The choice survives while the option is off: index 2 stays stored and selected in the disabled
// list, and ticking the box again makes it usable without choosing anew.
TEST_F(page_test, unticking_the_specific_playlist_disables_the_list_and_keeps_the_index) {
    for (int i = 0; i < 3; ++i) playlists.add_playlist("List " + std::to_string(i));
    cfg_use_specific_playlist = 1;
    cfg_playlist_index = 2;
    open();
    ASSERT_TRUE(control(ids::playlist).enabled);
    EXPECT_EQ(click(ids::specific_playlist), action_outcome::finished);
    EXPECT_EQ(cfg_use_specific_playlist.get(), 0);
    EXPECT_FALSE(control(ids::playlist).enabled);
    EXPECT_EQ(cfg_playlist_index.get(), 2);
    EXPECT_EQ(control(ids::playlist).selected, 2);
    // The outcome is refused and not finished, so the attempt cannot have replaced the stored 2.
    EXPECT_EQ(select(ids::playlist, 0), action_outcome::refused) << "a disabled list takes no choice";
    EXPECT_EQ(click(ids::specific_playlist), action_outcome::finished);
    EXPECT_EQ(cfg_use_specific_playlist.get(), 1);
    EXPECT_TRUE(control(ids::playlist).enabled);
    EXPECT_EQ(cfg_playlist_index.get(), 2);
}

TEST_F(page_test, choosing_the_third_playlist_stores_2_and_typing_in_the_list_changes_nothing) {
    for (int i = 0; i < 3; ++i) playlists.add_playlist("List " + std::to_string(i));
    cfg_use_specific_playlist = 1;
    open();
    // The stored index is 0 before this, so the 2 read next can only come from the selection.
    EXPECT_EQ(select(ids::playlist, 2), action_outcome::finished);
    EXPECT_EQ(cfg_playlist_index.get(), 2);
    EXPECT_EQ(control(ids::playlist).text, "List 2");

    // The edit is accepted by the dialog but must not be taken for a choice, nor for text of the
    // port or folder field. Those two settings therefore still have the values that `SetUp` gave
    // them.
    EXPECT_EQ(type(ids::playlist, "List 0"), action_outcome::finished);
    EXPECT_EQ(cfg_playlist_index.get(), 2);
    EXPECT_EQ(cfg_com_port.get(), "COM4");
    EXPECT_EQ(cfg_music_directory.get(), "H:\\mp3");
    EXPECT_EQ(new_lines(), strings{});
}

TEST_F(page_test, the_title_format_field_stores_and_applies_each_text) {
    open();
    EXPECT_EQ(type(ids::title_format, "%artist%"), action_outcome::finished);
    EXPECT_EQ(cfg_title_format.get(), "%artist%");
    // For the folder list the running protocol is compared as well as the setting.
    EXPECT_EQ(type(ids::music_directory, "/a;/b"), action_outcome::finished);
    EXPECT_EQ(cfg_music_directory.get(), "/a;/b");
    EXPECT_EQ(g_remote_manager->protocol()->music_directory(), "/a;/b");
}

// "first" holds no help command, "second" holds it at 1 and 2, and "third" holds it again. Exactly
// one command may run, so the search has to stop at the first match: "second#1".
TEST_F(page_test, help_runs_the_first_main_menu_command_with_the_help_guid) {
    add_commands("first", {other_command, other_command});
    add_commands("second", {other_command, host::mainmenu_title_formatting_help, host::mainmenu_title_formatting_help});
    add_commands("third", {host::mainmenu_title_formatting_help});
    open();
    EXPECT_EQ(click(ids::help), action_outcome::finished);
    EXPECT_EQ(ran, strings{"second#1"});
}

// No group is registered here, so the search finds nothing and the click still finishes without a
// console line.
TEST_F(page_test, help_without_the_command_does_nothing) {
    open();
    EXPECT_EQ(click(ids::help), action_outcome::finished);
    EXPECT_EQ(new_lines(), strings{});
}

// The program's road: the module library loaded by the host's loader hands over its template, and
// the page opens from it (settings at their defaults, no playlist service).
TEST(page_module, the_loaded_module_hands_over_template_106_and_its_page_opens_from_it) {
    // Builds the host from local objects instead of the fixture, because here the component comes
    // from the module file and not from the test program. Later objects refer to earlier ones, so
    // their order also gives a valid order of destruction.
    event_loop loop;
    console out{-1};
    service_registry services;
    message_windows windows{loop};
    host_runtime runtime{loop, out, services, windows, nullptr};
    host::set_api(&runtime);
    component_loader loader(runtime, services, out);
    // Templates are looked up through the loader, so the page can only open if the loaded module
    // handed its resources over.
    dialog_manager dialogs(loop, [&](HINSTANCE instance, int id) { return loader.find_template(instance, id); });
    runtime.set_dialogs(&dialogs);

    ASSERT_TRUE(loader.load(PELORINE_COMPONENT_MODULE));
    // The handle is the address of the loader's own module record; `at` throws if the component is
    // not there.
    HINSTANCE module = &loader.components().at(0)->module;
    const host::dialog_template* t = loader.find_template(module, preferences_template_id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->controls.size(), 14u);
    // Both parts of the key count: neither another id in the right module nor the right id without
    // a module finds a template.
    EXPECT_EQ(loader.find_template(module, preferences_template_id + 1), nullptr);
    EXPECT_EQ(loader.find_template(nullptr, preferences_template_id), nullptr);

    auto id = open_preferences_page(config_tessaly::page_guid);
    ASSERT_TRUE(id);
    auto s = dialogs.state(*id).value();
    EXPECT_TRUE(s.enabled);
    ASSERT_EQ(s.controls.size(), 14u);
    // A fresh profile's defaults on this platform: the user's music folder, the host's Bluetooth port.
    EXPECT_EQ(s.controls[0].text, host::user_music_folder());
    // The numbers are positions in the template. `restore_default_settings` is not called in this
    // test, so the field shows "bluetooth" and not the "COM4" with which the fixture's tests
    // begin.
    EXPECT_EQ(s.controls[4].text, "bluetooth");
    EXPECT_TRUE(s.controls[12].items.empty()) << "a host without playlists leaves the list empty";
    EXPECT_FALSE(s.controls[12].enabled);
    for (auto d : dialogs.dialogs()) dialogs.destroy(dialog_manager::handle_of(d));
    // `dialogs` is destroyed before `runtime`, so the runtime must not keep a pointer to it.
    runtime.set_dialogs(nullptr);
    services.clear();
    host::set_api(nullptr);
}

}  // namespace
