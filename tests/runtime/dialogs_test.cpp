/*
 * Drives a dialog_manager directly and compares what its dialog procedure recorded with what the
 * manager reports. A test opens template 7, then acts on controls by tab order index or by handle;
 * the manager sends WM_COMMAND into test_proc, which appends to the script shared through g_script
 * and may run a hook that calls the manager again. The chooser tests add a temporary folder tree
 * with HOME pointed into it. There browse_for_folder blocks inside the procedure in a nested run
 * of the event loop, so the work that picks or cancels has to be posted to the loop or come from
 * another thread.
 */
#include "player/runtime/dialogs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/host_api.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace pelorine::player;
using host::control_kind;

constexpr DWORD child = WS_CHILD | WS_VISIBLE;

// A small dialog of every kind of control, in tab order.
constexpr std::array<host::dialog_control, 6> test_controls{{
    {control_kind::static_text, -1, "Name:", 5, 6, 30, 8, child | SS_LEFT | WS_GROUP},
    {control_kind::edit, 101, "first", 40, 5, 80, 13, child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
    {control_kind::push_button, 102, "Go", 125, 5, 30, 14, child | WS_TABSTOP},
    {control_kind::auto_check_box, 103, "Often", 5, 25, 60, 9, child | BS_AUTOCHECKBOX | WS_TABSTOP},
    {control_kind::combo_box, 104, "", 5, 40, 80, 13, child | CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP},
    {control_kind::push_button, 105, "Off", 90, 40, 30, 14, child | WS_TABSTOP | WS_DISABLED},
}};
// The dialog is created disabled, so a test that wants an action to get through has to enable the
// dialog first.
constexpr host::dialog_template test_template{
    7, 160, 60, "MS Shell Dlg", 8, WS_CHILD | WS_DISABLED | DS_SETFONT, test_controls};
// The fixture's template lookup compares the address of this object, so create_dialog has to be
// given &test_module itself and not a copy.
const host::module_info test_module{"/components/test.so"};

/// One message as the dialog procedure saw it.
struct seen_message {
    UINT message;
    // For WM_COMMAND, id and code are the low and high words of wparam; for WM_INITDIALOG both are
    // recorded as 0.
    WORD id;
    WORD code;
    /// The control's check state and text when the message arrived.
    bool checked;
    std::string text;
    // Equality over all fields lets a test compare the whole record with an expected vector, which
    // checks order and number of messages as well as their content.
    bool operator==(const seen_message&) const = default;
};

/// What the procedure records, and what it does on a click of control 102. One test at a time.
struct procedure_script {
    std::vector<seen_message> seen;
    LPARAM init_param = 0;
    /// Run on BN_CLICKED of control 102, inside the procedure.
    std::function<void(HWND)> on_go;
};
// test_proc is a plain function without a context argument, so it reaches the running test through
// these two pointers. They are set in SetUp and cleared in TearDown; a WM_INITDIALOG or WM_COMMAND
// has to arrive between the two.
procedure_script* g_script = nullptr;
/// The manager under test; the procedure talks to it directly, as there is no host_api here.
dialog_manager* g_manager = nullptr;

// Records creation and notifications, ignores other messages, and returns FALSE in every case. The
// manager is called from inside the procedure here, so the tests also cover calls that come in
// while it is sending a message.
INT_PTR test_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        g_script->init_param = lparam;
        g_script->seen.push_back({message, 0, 0, false, {}});
    } else if (message == WM_COMMAND) {
        HWND control = reinterpret_cast<HWND>(lparam);
        std::string text;
        // Text and check state are read back now, not after the action, so the record shows
        // whether the manager changed the control before or after it sent the notification.
        g_manager->get_text(control, text);
        bool checked = g_manager->send(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
        g_script->seen.push_back({message, LOWORD(wparam), HIWORD(wparam), checked, text});
        // The hook runs after the message has been recorded, so a hook that throws or blocks still
        // leaves its click in the list.
        if (LOWORD(wparam) == 102 && HIWORD(wparam) == BN_CLICKED && g_script->on_go) g_script->on_go(dialog);
    }
    return FALSE;
}

class dialogs_test : public ::testing::Test {
protected:
    void SetUp() override {
        g_script = &script;
        g_manager = &manager;
    }
    void TearDown() override {
        g_script = nullptr;
        g_manager = nullptr;
    }

    // Creates the dialog with 42 as its init parameter, which the procedure receives as the lparam
    // of WM_INITDIALOG. EXPECT is used because the ASSERT macros need a function that returns
    // void.
    dialog_id open() {
        HWND h = manager.create_dialog(&test_module, 7, nullptr, test_proc, 42);
        EXPECT_NE(h, nullptr);
        return dialog_manager::id_of(h);
    }
    HWND item(dialog_id d, int id) { return manager.item(dialog_manager::handle_of(d), id); }
    // The index is the position in tab order and not the control id: index 3 is check box 103. The
    // result is a snapshot, so it has to be fetched again after a change. The dialog must still
    // exist, as the state is dereferenced unchecked.
    control_state control_at(dialog_id d, int index) { return manager.state(d)->controls.at(index); }

    // Relies on the outcome being delivered before act_click returns, which the expectation on got
    // checks. The no_dialog value is only a filler for a click that gave no answer.
    action_outcome click(dialog_id d, int index) {
        std::optional<action_outcome> got;
        manager.act_click(d, index, [&](action_outcome o) { got = o; });
        EXPECT_TRUE(got);
        return got.value_or(action_outcome::no_dialog);
    }

    procedure_script script;
    // Declared before the manager, which is built on it, so that the loop is also destroyed after
    // the manager.
    event_loop loop;
    // The lookup knows one pair, this module and id 7, and gives null for anything else. The
    // failed creation of template 8 rests on that.
    dialog_manager manager{loop, [](HINSTANCE instance, int id) -> const host::dialog_template* {
                               return instance == &test_module && id == 7 ? &test_template : nullptr;
                           }};
};

TEST_F(dialogs_test, a_template_becomes_a_dialog_with_its_controls_in_tab_order) {
    dialog_id d = open();
    EXPECT_EQ(script.init_param, 42);
    // One record in all: filling the edit control with "first" during creation sends no EN_CHANGE,
    // which test_proc would have recorded as a WM_COMMAND.
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].message, WM_INITDIALOG);

    auto s = manager.state(d);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->width, 160);
    EXPECT_EQ(s->height, 60);
    EXPECT_EQ(s->font, "MS Shell Dlg");
    EXPECT_EQ(s->point_size, 8);
    EXPECT_FALSE(s->enabled) << "the template creates it disabled";
    ASSERT_EQ(s->controls.size(), test_controls.size());
    const char* kinds[] = {"static", "edit", "button", "checkbox", "combobox", "button"};
    // The index counts up from 0 whatever the id is, so the label with id -1 is still found at
    // index 0.
    for (std::size_t i = 0; i < test_controls.size(); ++i) {
        const auto& c = s->controls[i];
        const auto& t = test_controls[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(c.index, static_cast<int>(i));
        EXPECT_EQ(c.id, t.id);
        EXPECT_EQ(c.kind, kinds[i]);
        EXPECT_EQ(c.text, t.text);
        EXPECT_EQ((std::array{c.x, c.y, c.width, c.height}), (std::array<int, 4>{t.x, t.y, t.width, t.height}));
        EXPECT_EQ(c.style, t.style);
        // Tab stop and enabled state are derived from the style bits, while the raw style stays as
        // given. Control 105 carries WS_DISABLED, so index 5 alone is expected to be disabled.
        EXPECT_EQ(c.tab_stop, (t.style & WS_TABSTOP) != 0);
        EXPECT_EQ(c.enabled, (t.style & WS_DISABLED) == 0);
    }
    EXPECT_EQ(manager.dialogs(), std::vector<dialog_id>{d});
    EXPECT_EQ(manager.create_dialog(&test_module, 8, nullptr, test_proc, 0), nullptr) << "no template 8";
    EXPECT_EQ(item(d, 999), nullptr);
}

TEST_F(dialogs_test, setting_an_edit_text_sends_its_change_notification_and_other_controls_send_none) {
    dialog_id d = open();
    manager.enable(dialog_manager::handle_of(d), true);
    // Drops the WM_INITDIALOG record so that only notifications are compared below.
    script.seen.clear();
    // set_text takes a handle and notifies for an edit control even though the program and not a
    // user makes the change; the same call on button 102 stays silent.
    EXPECT_TRUE(manager.set_text(item(d, 101), "second"));
    EXPECT_TRUE(manager.set_text(item(d, 102), "Go on"));
    std::optional<action_outcome> typed, typed_in_list;
    // The act_ calls take the tab order index instead: 1 is edit 101 and 4 is combo box 104.
    manager.act_text(d, 1, "third", [&](action_outcome o) { typed = o; });
    manager.act_text(d, 4, "free text", [&](action_outcome o) { typed_in_list = o; });
    EXPECT_EQ(typed, action_outcome::finished);
    EXPECT_EQ(typed_in_list, action_outcome::finished);
    // Four changes give three records, as the button sends none. The combo box reports
    // CBN_EDITCHANGE where the edit control reports EN_CHANGE, and each record already holds the
    // new text, so the text is stored before the procedure is told.
    EXPECT_EQ(script.seen, (std::vector<seen_message>{{WM_COMMAND, 101, EN_CHANGE, false, "second"},
                                                      {WM_COMMAND, 101, EN_CHANGE, false, "third"},
                                                      {WM_COMMAND, 104, CBN_EDITCHANGE, false, "free text"}}));
    EXPECT_EQ(control_at(d, 2).text, "Go on");
}

TEST_F(dialogs_test, clicks_toggle_an_automatic_check_box_before_the_notification) {
    dialog_id d = open();
    manager.enable(dialog_manager::handle_of(d), true);
    script.seen.clear();
    EXPECT_EQ(click(d, 3), action_outcome::finished);
    EXPECT_TRUE(control_at(d, 3).checked);
    EXPECT_EQ(click(d, 3), action_outcome::finished);
    EXPECT_FALSE(control_at(d, 3).checked);
    EXPECT_EQ(click(d, 2), action_outcome::finished);
    // The checked field was read inside the procedure: true on the first click and false on the
    // second, so the toggle comes before BN_CLICKED. Push button 102 has no check state to set and
    // answers false.
    EXPECT_EQ(script.seen, (std::vector<seen_message>{{WM_COMMAND, 103, BN_CLICKED, true, "Often"},
                                                      {WM_COMMAND, 103, BN_CLICKED, false, "Often"},
                                                      {WM_COMMAND, 102, BN_CLICKED, false, "Go"}}));
    // The state can also be set by message, without a click.
    manager.send(item(d, 103), BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(manager.send(item(d, 103), BM_GETCHECK, 0, 0), BST_CHECKED);
}

TEST_F(dialogs_test, a_combo_box_keeps_its_items_and_selection) {
    dialog_id d = open();
    manager.enable(dialog_manager::handle_of(d), true);
    HWND list = item(d, 104);
    // CB_ADDSTRING answers the index of the new item, so the three calls give 0, 1 and 2. The
    // first and third pass the text as a string, the second as a pointer in lparam; both ways fill
    // the same list.
    EXPECT_EQ(manager.send_text(list, CB_ADDSTRING, 0, "One"), 0);
    EXPECT_EQ(manager.send(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Two")), 1);
    EXPECT_EQ(manager.send_text(list, CB_ADDSTRING, 0, "Drei \xC3\xBC"), 2);
    // Adding items selects none of them.
    EXPECT_EQ(manager.send(list, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(manager.send(list, CB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(control_at(d, 4).text, "Two");
    // With three items the valid indexes are 0 to 2. Index 3 answers CB_ERR and also drops the
    // earlier selection of item 1, as the next query shows.
    EXPECT_EQ(manager.send(list, CB_SETCURSEL, 3, 0), CB_ERR) << "beyond the list: no selection";
    EXPECT_EQ(manager.send(list, CB_GETCURSEL, 0, 0), CB_ERR);

    script.seen.clear();
    std::optional<action_outcome> chose;
    // The first number is the control's index in the dialog, the second the item: control 4 is the
    // combo box and item 2 its third entry.
    manager.act_select(d, 4, 2, [&](action_outcome o) { chose = o; });
    EXPECT_EQ(chose, action_outcome::finished);
    EXPECT_EQ(manager.send(list, CB_GETCURSEL, 0, 0), 2);
    auto c = control_at(d, 4);
    EXPECT_EQ(c.items, (std::vector<std::string>{"One", "Two", "Drei \xC3\xBC"}));
    EXPECT_EQ(c.selected, 2);
    // The procedure already reads the text of the chosen item, so selection and text are in place
    // before CBN_SELCHANGE is sent.
    EXPECT_EQ(script.seen, (std::vector<seen_message>{{WM_COMMAND, 104, CBN_SELCHANGE, false, "Drei \xC3\xBC"}}));

    manager.send(list, CB_RESETCONTENT, 0, 0);
    c = control_at(d, 4);
    EXPECT_TRUE(c.items.empty());
    // In the state, -1 stands for no selection; emptying the list takes the selection of item 2
    // with it.
    EXPECT_EQ(c.selected, -1);
}

TEST_F(dialogs_test, actions_that_do_not_apply_or_are_refused_run_nothing) {
    dialog_id d = open();
    struct action_case {
        const char* name;
        bool enable_dialog;
        std::function<void(dialog_manager::action_done)> act;
        action_outcome expected;
    };
    // A disabled dialog or control gives refused, while a control that is absent or cannot take
    // the action gives bad_control. The combo box has no items in this test, so item 0 is already
    // outside its list.
    const action_case cases[] = {
        {"dialog still disabled", false, [&](auto done) { manager.act_click(d, 2, done); }, action_outcome::refused},
        {"disabled button", true, [&](auto done) { manager.act_click(d, 5, done); }, action_outcome::refused},
        {"label clicked", true, [&](auto done) { manager.act_click(d, 0, done); }, action_outcome::bad_control},
        {"text for a button", true, [&](auto done) { manager.act_text(d, 2, "x", done); }, action_outcome::bad_control},
        {"index outside the list", true, [&](auto done) { manager.act_select(d, 4, 0, done); },
         action_outcome::bad_control},
        {"no such control", true, [&](auto done) { manager.act_click(d, 17, done); }, action_outcome::bad_control},
        {"no such dialog", true, [&](auto done) { manager.act_click(d + 0x10000, 2, done); },
         action_outcome::no_dialog},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one dialog, so each sets the enabled state it needs. The first case
        // checks that a disabled dialog refuses a click on a button that is itself enabled.
        manager.enable(dialog_manager::handle_of(d), c.enable_dialog);
        script.seen.clear();
        // Outcomes are collected in a list so that a second answer would fail the comparison, not
        // just a wrong one.
        std::vector<action_outcome> got;
        c.act([&](action_outcome o) { got.push_back(o); });
        EXPECT_EQ(got, std::vector<action_outcome>{c.expected});
        EXPECT_TRUE(script.seen.empty());
    }
}

TEST_F(dialogs_test, a_procedure_that_throws_is_reported_and_the_dialog_goes_on) {
    std::vector<std::string> errors;
    manager.set_error_handler([&](const char* what) { errors.emplace_back(what); });
    dialog_id d = open();
    manager.enable(dialog_manager::handle_of(d), true);
    // The exception leaves test_proc in the middle of the click. The manager has to catch it, pass
    // its text to the error handler with a prefix, and still answer the action as finished.
    script.on_go = [](HWND) { throw std::runtime_error("broken"); };
    EXPECT_EQ(click(d, 2), action_outcome::finished);
    EXPECT_EQ(errors, std::vector<std::string>{"A dialog procedure failed: broken"});
    script.on_go = nullptr;
    EXPECT_EQ(click(d, 3), action_outcome::finished) << "the next action runs as usual";
    EXPECT_TRUE(control_at(d, 3).checked);
}

TEST_F(dialogs_test, enable_window_answers_whether_it_was_disabled_and_tells_observers) {
    dialog_id d = open();
    std::vector<dialog_event> events;
    int number = manager.add_observer([&](const dialog_event& e) { events.push_back(e); });
    HWND list = item(d, 104);
    // The result tells the state before the call, as EnableWindow does. The list starts enabled,
    // so this gives false and disables it; the second call finds it disabled, gives true and
    // changes nothing; the third gives true and enables it. Two of the three calls are changes,
    // hence two events.
    EXPECT_FALSE(manager.enable(list, false));
    EXPECT_TRUE(manager.enable(list, false));
    EXPECT_TRUE(manager.enable(list, true));
    EXPECT_TRUE(control_at(d, 4).enabled);
    ASSERT_EQ(events.size(), 2u) << "only real changes are told";
    EXPECT_EQ(events[0].what, dialog_event::kind::control_changed);
    EXPECT_EQ(events[0].dialog, d);
    // Events name the control by its tab order index, 4, and not by its id, 104.
    EXPECT_EQ(events[0].control, 4);
    manager.remove_observer(number);
    // This is a real change again, so the count staying at 2 shows that the removed observer is no
    // longer called.
    manager.enable(list, false);
    EXPECT_EQ(events.size(), 2u);
}

/// A folder tree for the chooser: folders and files side by side.
class chooser_test : public dialogs_test {
protected:
    void SetUp() override {
        dialogs_test::SetUp();
        std::filesystem::create_directories(tree.path() / "Music" / "Jazz");
        std::filesystem::create_directories(tree.path() / "Music" / "Rock");
        std::filesystem::create_directories(tree.path() / "Music" / ".hidden");
        test_support::write_file(tree.path() / "Music" / "song.wav", "RIFF");
        std::filesystem::create_directories(tree.path() / "home");
        // An unset HOME leaves saved_home empty, and TearDown then removes the variable instead of
        // setting it to an empty text.
        if (const char* h = ::getenv("HOME")) saved_home = h;
        ::setenv("HOME", (tree / "home").c_str(), 1);
        dialog = open();
        manager.enable(dialog_manager::handle_of(dialog), true);
        // The observer is added last, so the events of creating and enabling the dialog do not
        // show up in the lists the tests compare.
        events_number = manager.add_observer([this](const dialog_event& e) { events.push_back(e.what); });
    }
    void TearDown() override {
        if (saved_home)
            ::setenv("HOME", saved_home->c_str(), 1);
        else
            ::unsetenv("HOME");
        dialogs_test::TearDown();
    }

    /// Clicks "Go", whose procedure opens the chooser at `start`; `while_open` runs in the nested
    /// loop once the click has answered. Returns what the procedure's chooser call gave.
    std::optional<std::string> browse(std::string start, const std::function<void()>& while_open) {
        // Stays empty when the chooser is cancelled, so a caller can tell a cancel from a pick.
        std::optional<std::string> picked;
        bool returned = false;
        script.on_go = [&](HWND owner) {
            std::string folder = start;
            if (manager.browse_for_folder(owner, "Pick one", folder))
                picked = folder;
            else
                EXPECT_EQ(folder, start) << "a cancel leaves the text as it was";
            returned = true;
        };
        std::vector<action_outcome> outcomes;
        // The procedure blocks in browse_for_folder inside this call. The manager answers
        // chooser_open as soon as the chooser is up, and act_click itself returns only when the
        // procedure has ended, which is why returned is false in the callback and true after it.
        manager.act_click(dialog, 2, [&](action_outcome o) {
            outcomes.push_back(o);
            EXPECT_FALSE(returned) << "the click answers while the procedure waits";
            // Posting leaves the work to the nested run, which has to pick or cancel, or the
            // chooser stays open until its time-out.
            if (o == action_outcome::chooser_open) loop.post(while_open);
        });
        EXPECT_TRUE(returned);
        // There is a single answer: the end of the procedure does not add a finished after
        // chooser_open.
        EXPECT_EQ(outcomes, std::vector<action_outcome>{action_outcome::chooser_open});
        EXPECT_FALSE(manager.chooser());
        return picked;
    }

    test_support::temp_dir tree{"chooser"};
    std::optional<std::string> saved_home;
    dialog_id dialog = 0;
    std::vector<dialog_event::kind> events;
    int events_number = 0;
};

TEST_F(chooser_test, the_chooser_lists_only_folders_and_gives_the_pick_to_the_waiting_procedure) {
    const std::string music = tree / "Music";
    auto picked = browse(music, [&] {
        auto s = manager.chooser();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->owner, dialog);
        EXPECT_EQ(s->title, "Pick one");
        EXPECT_EQ(s->folder, music);
        EXPECT_EQ(s->parent, tree.path().string());
        // Plain names in sorted order: song.wav is left out because it is a file, while the dot
        // folder is listed like the others.
        EXPECT_EQ(s->subfolders, (std::vector<std::string>{".hidden", "Jazz", "Rock"}));
        std::optional<action_outcome> refused;
        manager.act_click(dialog, 3, [&](action_outcome o) { refused = o; });
        EXPECT_EQ(refused, action_outcome::refused) << "the chooser is modal";
        // A file and a missing folder are turned down, and the chooser stays open where it was.
        EXPECT_FALSE(manager.chooser_navigate(music + "/song.wav"));
        EXPECT_FALSE(manager.chooser_pick(music + "/nowhere"));
        // The path is normalised: going into Jazz and back up gives the Music folder, with no ".."
        // left in it.
        EXPECT_TRUE(manager.chooser_navigate(music + "/Jazz/.."));
        EXPECT_EQ(manager.chooser()->folder, music);
        EXPECT_TRUE(manager.chooser_navigate(music + "/Rock"));
        EXPECT_TRUE(manager.chooser()->subfolders.empty());
        // An empty path picks the folder shown at the moment, which is Rock after the last
        // navigation.
        EXPECT_TRUE(manager.chooser_pick(""));
    });
    EXPECT_EQ(picked, music + "/Rock");
    // The two chooser_changed events belong to the two navigations that succeeded, including the
    // one that ended in the same folder. The refused calls tell the observers nothing.
    EXPECT_EQ(events, (std::vector<dialog_event::kind>{
                          dialog_event::kind::chooser_opened, dialog_event::kind::chooser_changed,
                          dialog_event::kind::chooser_changed, dialog_event::kind::chooser_closed}));
}

TEST_F(chooser_test, the_kernels_folders_are_never_offered_or_taken) {
    const std::string music = tree / "Music";
    // The link has an ordinary name in an allowed folder, so a check on the spelling of the path
    // alone would let it through.
    const std::string way_in = tree.symlink("Music/proc-link", "/proc");
    auto picked = browse("/", [&] {
        auto s = manager.chooser();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->folder, "/");
        for (const char* kernel : {"proc", "sys", "dev"})
            EXPECT_EQ(std::count(s->subfolders.begin(), s->subfolders.end(), kernel), 0) << kernel;
        // Covers the folders themselves, folders below them, a trailing slash, the link, and a
        // path that passes through the link.
        for (const std::string& refused : {std::string("/proc"), std::string("/proc/self"), std::string("/sys/kernel"),
                                           std::string("/dev"), std::string("/dev/"), way_in, way_in + "/self"}) {
            SCOPED_TRACE(refused);
            EXPECT_FALSE(manager.chooser_navigate(refused));
            EXPECT_FALSE(manager.chooser_pick(refused));
        }
        // None of the refused calls has moved the chooser.
        EXPECT_EQ(manager.chooser()->folder, "/");
        EXPECT_TRUE(manager.chooser_navigate(music));
        auto in_music = manager.chooser()->subfolders;
        EXPECT_EQ(std::count(in_music.begin(), in_music.end(), "proc-link"), 0);
        EXPECT_TRUE(manager.chooser_pick(""));
    });
    EXPECT_EQ(picked, music);
}

TEST_F(chooser_test, the_chooser_starts_at_the_given_folder_or_else_at_home) {
    const std::string music = tree / "Music";
    const std::string home = tree / "home";
    struct start_case {
        std::string given;
        std::string start;
    };
    // A folder is taken without its trailing slash; an empty text, a missing folder or a file
    // leads to HOME. The last case is a list separated by semicolons: its first entry does not
    // exist here, so the chooser starts at the second.
    const start_case cases[] = {
        {music, music},
        {music + "/", music},
        {"", home},
        {"H:\\mp3", home},
        {tree / "missing", home},
        {music + "/song.wav", home},
        {"H:\\mp3;" + music + "/Jazz", music + "/Jazz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        std::string shown;
        // The start folder is copied before the cancel, since the chooser is gone afterwards.
        // browse also checks that a cancel leaves the given text alone.
        auto picked = browse(c.given, [&] {
            shown = manager.chooser()->folder;
            manager.chooser_cancel();
        });
        EXPECT_EQ(shown, c.start);
        EXPECT_FALSE(picked);
    }
}

TEST_F(chooser_test, destroying_the_owner_cancels_the_chooser_and_later_calls_on_it_fail) {
    // Starts as true, so that false can only come from a set_text call that was made and failed.
    bool text_set_after = true;
    script.on_go = [&](HWND owner) {
        std::string folder = "x";
        EXPECT_FALSE(manager.browse_for_folder(owner, "Pick one", folder));
        // The owner's handle is stale by now, as the dialog was destroyed while this procedure was
        // waiting. Calls with it have to fail and not reach freed state.
        text_set_after = manager.set_text(manager.item(owner, 101), "late");
    };
    std::optional<action_outcome> got;
    manager.act_click(dialog, 2, [&](action_outcome o) {
        got = o;
        // The destruction is posted so that it happens in the nested run, with the procedure still
        // on the stack.
        loop.post([&] { EXPECT_TRUE(manager.destroy(dialog_manager::handle_of(dialog))); });
    });
    EXPECT_EQ(got, action_outcome::chooser_open);
    EXPECT_FALSE(text_set_after);
    EXPECT_FALSE(manager.state(dialog));
    EXPECT_FALSE(manager.chooser());
    // The chooser closes before its owner is reported as destroyed.
    EXPECT_EQ(events,
              (std::vector<dialog_event::kind>{dialog_event::kind::chooser_opened, dialog_event::kind::chooser_closed,
                                               dialog_event::kind::destroyed}));
}

TEST_F(chooser_test, a_chooser_left_open_cancels_itself_after_its_time) {
    // A second manager on the same loop, with a time-out of 20 ms so that the test need not wait
    // for the default one. A chooser without an owner is enough, so its template lookup plays no
    // part.
    dialog_manager quick(
        loop, [](HINSTANCE, int) -> const host::dialog_template* { return &test_template; },
        std::chrono::milliseconds(20));
    std::string folder = tree / "Music";
    // Nothing picks: only the time-out ends the nested run.
    EXPECT_FALSE(quick.browse_for_folder(nullptr, "Pick one", folder));
    EXPECT_EQ(folder, tree / "Music");
    EXPECT_FALSE(quick.chooser());
}

TEST_F(chooser_test, a_quit_cancels_the_chooser_and_still_ends_the_outer_run) {
    bool cancelled = false;
    script.on_go = [&](HWND owner) {
        std::string folder;
        cancelled = !manager.browse_for_folder(owner, "Pick one", folder);
    };
    // The click is posted so that it runs inside loop.run(), which makes the chooser's loop a
    // nested one. The quit has to end both: browse_for_folder returns false, and the outer run
    // then returns as well instead of waiting on.
    loop.post([&] {
        manager.act_click(dialog, 2, [&](action_outcome o) {
            if (o == action_outcome::chooser_open) loop.quit();
        });
    });
    loop.run();
    EXPECT_TRUE(cancelled);
}

TEST_F(chooser_test, a_second_chooser_while_one_is_open_is_cancelled_at_once) {
    bool second = true;
    auto picked = browse(tree / "Music", [&] {
        std::string folder;
        // Returns false without waiting, and the first chooser stays open for the pick on the next
        // line.
        second = manager.browse_for_folder(nullptr, "Another", folder);
        manager.chooser_pick("");
    });
    EXPECT_FALSE(second);
    EXPECT_EQ(picked, tree / "Music");
}

TEST_F(chooser_test, an_action_answers_another_thread_as_soon_as_the_chooser_opens) {
    script.on_go = [&](HWND owner) {
        std::string folder = tree / "Music";
        manager.browse_for_folder(owner, "Pick one", folder);
    };
    std::optional<action_outcome> got;
    std::optional<chooser_state> seen;
    std::thread web([&] {
        // The other thread is held only until release is called, at the chooser_open answer, while
        // the loop's thread is still inside act_click. Without the release it would wait for a
        // procedure that waits for its pick.
        loop.call_with_release([&](const std::function<void()>& release) {
            // The callback keeps its own copy of release, and only the first outcome is stored.
            manager.act_click(dialog, 2, [&got, release](action_outcome o) {
                if (!got) got = o;
                release();
            });
        });
        // This call is served by the chooser's nested run. It reads the state before it picks,
        // because the pick closes the chooser.
        loop.call([&] {
            seen = manager.chooser();
            manager.chooser_pick("");
        });
        loop.quit();
    });
    loop.run();
    web.join();
    // The other thread has been joined, so its results can be read without a lock.
    EXPECT_EQ(got, action_outcome::chooser_open);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->folder, tree / "Music");
}

}  // namespace
