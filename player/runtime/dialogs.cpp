/*
 * Keeps Win32-style dialogs as plain data, built from templates, so that observers can show them
 * and users can act on them without real windows. Dialog procedures change controls through
 * handles, with send(), set_text() and enable(); each such change is reported to the observers,
 * which can fetch a copy with state(). User actions come in through act(), which updates the
 * control, then calls the procedure with WM_COMMAND. A procedure that asks for a folder blocks in
 * browse_for_folder(), which runs the event loop nested until the chooser is picked, cancelled or
 * timed out.
 */
#include "player/runtime/dialogs.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "player/runtime/loop_events.h"
#include "player/runtime/system_folders.h"

namespace pelorine::player {
namespace {

// Dialog handles live in a range of their own, far above the message windows' handles; a
// control's handle is its dialog's plus one plus its index.
constexpr std::uintptr_t handle_base = std::uintptr_t{0x5D} << 40;
// Handles set aside for each dialog: offset 0 is the dialog itself, offsets from 1 up are its
// controls. create_dialog() refuses a template that would not fit.
constexpr std::uintptr_t handle_step = 0x10000;
// The range spans 2^39 numbers, and at 2^16 for each dialog that is room for 2^23 dialog handles.
constexpr std::uintptr_t handle_top = handle_base + (std::uintptr_t{1} << 39);

HWND to_handle(std::uintptr_t v) { return reinterpret_cast<HWND>(v); }
std::uintptr_t to_number(HWND h) { return reinterpret_cast<std::uintptr_t>(h); }

const char* kind_name(host::control_kind k) {
    switch (k) {
        case host::control_kind::static_text:
            return "static";
        case host::control_kind::edit:
            return "edit";
        case host::control_kind::push_button:
            return "button";
        case host::control_kind::auto_check_box:
            return "checkbox";
        case host::control_kind::group_box:
            return "groupbox";
        case host::control_kind::combo_box:
            return "combobox";
    }
    return "static";
}

// A HOME that is set but empty counts as unset, and the user database is asked next.
std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// The error_code form makes a missing or unreachable path simply "not a folder" instead of an
// exception. Relative paths are refused, so results don't depend on the working directory.
bool is_folder(const std::filesystem::path& p) {
    std::error_code ec;
    return p.is_absolute() && std::filesystem::is_directory(p, ec);
}

/// Absolute, with "." and ".." resolved; empty when it is not a folder, or is one of the kernel's
/// (which is never music).
std::string folder_form(const std::string& path) {
    if (path.empty()) return {};
    // Works on the text alone, without following links: "/srv/music/../films/" becomes
    // "/srv/films/", and the loop below then drops the last slash. The root keeps its slash
    // because of the size check there.
    std::filesystem::path p = std::filesystem::path(path).lexically_normal();
    if (!is_folder(p) || is_system_folder(p.string())) return {};
    auto s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

/// Where the chooser starts for the text a caller gave: that folder; else, for a ";"-separated
/// list of folders, the last of them that is a folder; else the user's home.
std::string start_folder(const std::string& given) {
    // The whole text is tried first, so a folder with ";" in its own name is still found.
    if (auto f = folder_form(given); !f.empty()) return f;
    std::string_view rest(given);
    while (!rest.empty()) {
        // Takes the list from its right end: for "/a;/b;/gone" with no folder "/gone", the first
        // round tries "/gone" and cuts the rest to "/a;/b", and the second returns "/b". An empty
        // part, as after a closing ";", is passed over because folder_form() gives nothing for it.
        auto cut = rest.rfind(';');
        auto part = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
        if (auto f = folder_form(std::string(part)); !f.empty()) return f;
        if (cut == std::string_view::npos) break;
        rest = rest.substr(0, cut);
    }
    if (auto f = folder_form(home_folder()); !f.empty()) return f;
    return "/";
}

std::vector<std::string> subfolders_of(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // A folder that can't be opened gives an empty list, and an error on the way ends the listing
    // with the names found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // Follows links, so a link to a folder is listed too. An entry whose type can't be read is
        // left out.
        if (it->is_directory(type_ec) && !is_system_folder(it->path().string()))
            out.push_back(it->path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// A control's changeable state, beside a pointer into its template. The template is not copied, so
// it must outlive the dialog.
struct dialog_manager::control {
    const host::dialog_control* tmpl = nullptr;
    int index = 0;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::vector<std::string> items;
    int selected = -1;
};

// An open dialog. The controls stand in template order and their number is fixed before the dialog
// is registered, so a control's index and address hold for as long as the dialog exists.
struct dialog_manager::dialog {
    HWND handle;
    HWND parent;
    const host::dialog_template* tmpl;
    DLGPROC proc;
    bool enabled;
    std::vector<control> controls;
};

// The one folder chooser that can be open. Closing only sets `closed` and the result; the object
// stays until browse_for_folder() has read them and frees it.
struct dialog_manager::open_chooser {
    HWND owner;
    std::string title;
    std::string folder;
    bool closed = false;
    bool picked = false;
    std::string result;
};

dialog_manager::dialog_manager(event_loop& loop, template_lookup templates,
                               std::chrono::steady_clock::duration chooser_timeout)
    : loop_(loop), templates_(std::move(templates)), chooser_timeout_(chooser_timeout) {}

dialog_manager::~dialog_manager() {
    if (chooser_) chooser_->closed = true;
    observers_.clear();
    dialogs_.clear();
}

// A range check only: it is also true for control handles and for dialogs already destroyed.
// Whether the dialog exists is for find_dialog() to say.
bool dialog_manager::is_dialog_handle(HWND window) noexcept {
    auto v = to_number(window);
    return v >= handle_base && v < handle_top;
}

dialog_id dialog_manager::id_of(HWND dialog) noexcept { return to_number(dialog); }

HWND dialog_manager::handle_of(dialog_id id) noexcept { return to_handle(static_cast<std::uintptr_t>(id)); }

dialog_manager::dialog* dialog_manager::find_dialog(HWND h) {
    auto it = dialogs_.find(h);
    return it == dialogs_.end() ? nullptr : it->second.get();
}

const dialog_manager::dialog* dialog_manager::find_dialog(HWND h) const {
    auto it = dialogs_.find(h);
    return it == dialogs_.end() ? nullptr : it->second.get();
}

std::pair<dialog_manager::dialog*, dialog_manager::control*> dialog_manager::find_control(HWND h) {
    if (!is_dialog_handle(h)) return {nullptr, nullptr};
    auto v = to_number(h);
    // Splits the handle into dialog and control: handle_base + 5 * 0x10000 + 3 has offset 3, so
    // the dialog is at handle_base + 5 * 0x10000 and the control is controls[2]. Offset 0 is a
    // dialog's own handle, not a control.
    auto offset = (v - handle_base) % handle_step;
    if (offset == 0) return {nullptr, nullptr};
    dialog* d = find_dialog(to_handle(v - offset));
    if (!d || offset - 1 >= d->controls.size()) return {nullptr, nullptr};
    return {d, &d->controls[offset - 1]};
}

std::pair<const dialog_manager::dialog*, const dialog_manager::control*> dialog_manager::find_control(HWND h) const {
    // The cast only shares the lookup, which changes nothing; the result is handed out as const
    // again.
    auto found = const_cast<dialog_manager*>(this)->find_control(h);
    return {found.first, found.second};
}

void dialog_manager::notify(const dialog_event& e) {
    for (auto& [number, o] : observers_) o(e);
}

void dialog_manager::control_changed(const dialog& d, const control& c) {
    notify({dialog_event::kind::control_changed, id_of(d.handle), c.index});
}

int dialog_manager::add_observer(observer o) {
    int number = next_observer_++;
    observers_.emplace(number, std::move(o));
    return number;
}

void dialog_manager::remove_observer(int number) { observers_.erase(number); }

HWND dialog_manager::create_dialog(HINSTANCE instance, int template_id, HWND parent, DLGPROC proc, LPARAM param) {
    if (!loop_.is_loop_thread() || !proc || !templates_) return nullptr;
    const host::dialog_template* t = templates_(instance, template_id);
    if (!t || t->controls.size() + 1 >= handle_step) return nullptr;
    // The counter only goes up, so the handle of a destroyed dialog is not given to a later one,
    // and a stale handle finds nothing.
    auto handle = to_handle(handle_base + next_dialog_++ * handle_step);
    if (!is_dialog_handle(handle)) return nullptr;
    auto d = std::make_unique<dialog>();
    d->handle = handle;
    d->parent = parent;
    d->tmpl = t;
    d->proc = proc;
    d->enabled = (t->style & WS_DISABLED) == 0;
    int index = 0;
    for (const auto& c : t->controls) {
        control state;
        state.tmpl = &c;
        state.index = index++;
        state.text = c.text ? c.text : "";
        state.enabled = (c.style & WS_DISABLED) == 0;
        d->controls.push_back(std::move(state));
    }
    // Registered before WM_INITDIALOG, because the procedure fills its controls through their
    // handles during that call. Observers may therefore get control_changed for this dialog before
    // its created event.
    dialogs_.emplace(handle, std::move(d));
    call_procedure(proc, handle, WM_INITDIALOG, 0, param);
    // The procedure may have destroyed its own dialog.
    if (!find_dialog(handle)) return nullptr;
    notify({dialog_event::kind::created, id_of(handle), -1});
    return handle;
}

// With duplicate ids the first control in template order wins. The handle made here is what
// find_control() takes apart again.
HWND dialog_manager::item(HWND dialog_handle, int id) const {
    const dialog* d = find_dialog(dialog_handle);
    if (!d) return nullptr;
    for (const auto& c : d->controls)
        if (c.tmpl->id == id) return to_handle(to_number(d->handle) + 1 + static_cast<std::uintptr_t>(c.index));
    return nullptr;
}

LRESULT dialog_manager::send(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Handled before the thread check, since send_text() makes its own switch to the loop thread.
    // A null text is added as an empty item.
    if (message == CB_ADDSTRING) {
        const char* text = reinterpret_cast<const char*>(lparam);
        return send_text(window, message, wparam, text ? text : "");
    }
    if (!loop_.is_loop_thread()) {
        LRESULT result = 0;
        // Off the loop thread the same call is repeated on it. The arguments and the result are
        // captured by reference, so this relies on call() returning only after the function has
        // run.
        loop_.call([&] { result = send(window, message, wparam, lparam); });
        return result;
    }
    auto [d, c] = find_control(window);
    if (!c) return 0;
    const auto kind = c->tmpl->kind;
    if (kind == host::control_kind::combo_box) {
        switch (message) {
            case CB_RESETCONTENT:
                c->items.clear();
                c->selected = -1;
                c->text.clear();
                control_changed(*d, *c);
                return 0;
            case CB_GETCURSEL:
                return c->selected;
            case CB_SETCURSEL: {
                // Signed, so that the usual -1 for "no selection" falls outside the range. With
                // three items, 1 selects the second and returns 1, while 3 or -1 clears both
                // selection and text and returns CB_ERR. The procedure is not told; CBN_SELCHANGE
                // is sent only for a user's choice in act().
                auto i = static_cast<std::intptr_t>(wparam);
                bool inside = i >= 0 && static_cast<std::size_t>(i) < c->items.size();
                c->selected = inside ? static_cast<int>(i) : -1;
                c->text = inside ? c->items[static_cast<std::size_t>(i)] : std::string();
                control_changed(*d, *c);
                return inside ? c->selected : CB_ERR;
            }
            default:
                return 0;
        }
    }
    if (kind == host::control_kind::auto_check_box) {
        switch (message) {
            case BM_GETCHECK:
                return c->checked ? BST_CHECKED : BST_UNCHECKED;
            case BM_SETCHECK:
                // Any value other than BST_CHECKED unchecks the box; there is no third state.
                c->checked = wparam == BST_CHECKED;
                control_changed(*d, *c);
                return 0;
            default:
                return 0;
        }
    }
    return 0;
}

LRESULT dialog_manager::send_text(HWND window, UINT message, WPARAM, std::string_view text) {
    if (!loop_.is_loop_thread()) {
        LRESULT result = 0;
        loop_.call([&] { result = send_text(window, message, 0, text); });
        return result;
    }
    auto [d, c] = find_control(window);
    if (!c || c->tmpl->kind != host::control_kind::combo_box || message != CB_ADDSTRING) return CB_ERR;
    c->items.emplace_back(text);
    control_changed(*d, *c);
    // The new item's index, so the first string added returns 0.
    return static_cast<LRESULT>(c->items.size() - 1);
}

// Returns whether the window was disabled before the call, as EnableWindow does, and false for an
// unknown handle. Setting the state it already has sends no event. A change to the dialog itself
// is reported with control index -1.
bool dialog_manager::enable(HWND window, bool on) {
    if (dialog* d = find_dialog(window)) {
        bool was_disabled = !d->enabled;
        if (d->enabled != on) {
            d->enabled = on;
            notify({dialog_event::kind::control_changed, id_of(d->handle), -1});
        }
        return was_disabled;
    }
    auto [d, c] = find_control(window);
    if (!c) return false;
    bool was_disabled = !c->enabled;
    if (c->enabled != on) {
        c->enabled = on;
        control_changed(*d, *c);
    }
    return was_disabled;
}

bool dialog_manager::get_text(HWND window, std::string& out) const {
    auto [d, c] = find_control(window);
    if (!c) return false;
    out = c->text;
    return true;
}

bool dialog_manager::set_text(HWND window, std::string_view text) {
    auto [d, c] = find_control(window);
    if (!c) return false;
    c->text.assign(text);
    control_changed(*d, *c);
    // The procedure is told even when the text is the same as before, so one that sets this edit's
    // text from its own EN_CHANGE handler must stop the recursion itself. It may also destroy the
    // dialog, so `d` and `c` are not used after this.
    if (c->tmpl->kind == host::control_kind::edit) command(d->handle, c->tmpl->id, EN_CHANGE, window);
    return true;
}

// Packs the message as Win32 does, id in the low word and code in the high one: control 1001
// (0x03E9) with EN_CHANGE (0x0300) gives 0x030003E9. Ids are cut to 16 bits.
void dialog_manager::command(HWND dialog_handle, int control_id, WORD code, HWND control_handle) {
    dialog* d = find_dialog(dialog_handle);
    if (!d) return;
    DLGPROC proc = d->proc;
    // The procedure may destroy the dialog, or open the chooser and wait: nothing of `d` is used
    // after it returns.
    call_procedure(proc, dialog_handle, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control_id), code),
                   static_cast<LPARAM>(to_number(control_handle)));
}

// Exceptions from a procedure end here and become an error message, so that callers can finish
// their own bookkeeping after the call. The procedure's return value is ignored.
void dialog_manager::call_procedure(DLGPROC proc, HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    const char* what = nullptr;
    std::string text;
    try {
        proc(dialog, message, wparam, lparam);
        return;
    } catch (const std::exception& e) {
        text = std::string("A dialog procedure failed: ") + e.what();
    } catch (...) {
        text = "A dialog procedure failed";
    }
    // Points into `text`, so it is valid for the handler only during the call.
    what = text.c_str();
    if (on_error_)
        on_error_(what);
    else
        std::fprintf(stderr, "pelorine: %s\n", what);
}

bool dialog_manager::destroy(HWND window) {
    auto it = dialogs_.find(window);
    if (it == dialogs_.end()) return false;
    // Dialogs created as its children go with it.
    std::vector<HWND> children;
    // Children are collected first because each destroy() erases from dialogs_, which must not
    // happen while it is being walked.
    for (const auto& [h, d] : dialogs_)
        if (d->parent == window) children.push_back(h);
    for (HWND child : children) destroy(child);
    // Looked up again: destroying the children notifies observers, and the map may have changed
    // meanwhile.
    it = dialogs_.find(window);
    if (it == dialogs_.end()) return false;
    dialogs_.erase(it);
    // The dialog is already erased here, so the chooser_closed event carries owner 0. It comes
    // before the destroyed event, and the waiting browse_for_folder() then returns false.
    if (chooser_ && chooser_->owner == window) close_chooser(false, {});
    notify({dialog_event::kind::destroyed, id_of(window), -1});
    return true;
}

// Blocks its caller but not the loop, which goes on serving the chooser_ calls that end it. A
// second chooser is refused while one exists. `folder` gives the starting place and is changed
// only when a folder is picked.
bool dialog_manager::browse_for_folder(HWND owner, std::string_view title, std::string& folder) {
    if (!loop_.is_loop_thread() || chooser_) return false;
    auto c = std::make_unique<open_chooser>();
    c->owner = owner;
    c->title.assign(title);
    c->folder = start_folder(folder);
    chooser_ = std::move(c);
    open_chooser* open = chooser_.get();
    const dialog_id owner_id = find_dialog(owner) ? id_of(owner) : 0;
    notify({dialog_event::kind::chooser_opened, owner_id, -1});
    // The user action that led here can't wait for its procedure, which returns only after the
    // chooser ends, so it is answered now. pending_done_ is cleared before the callback runs, and
    // act() sees from that not to answer a second time.
    if (pending_done_) {
        auto done = std::move(*pending_done_);
        pending_done_ = nullptr;
        if (done) done(action_outcome::chooser_open);
    }
    // Disarmed however the nested run ends (an exception included): it never fires into a chooser
    // that is gone.
    timer_event give_up(loop_, [this, open] {
        if (chooser_.get() == open) close_chooser(false, {});
    });
    give_up.schedule(chooser_timeout_);
    bool ended = loop_.run_until([open] { return open->closed; });
    give_up.cancel();
    // The nested run can also return without the chooser having closed; that counts as a cancel,
    // so that observers still get their chooser_closed event.
    if (!ended && chooser_.get() == open) close_chooser(false, {});
    // Read before the reset below, which frees what `open` points to.
    bool picked = open->picked;
    if (picked) folder = open->result;
    if (chooser_.get() == open) chooser_.reset();
    return picked;
}

void dialog_manager::close_chooser(bool picked, const std::string& folder) {
    // The first closing wins: a timeout or cancel that comes after a pick changes nothing.
    if (!chooser_ || chooser_->closed) return;
    chooser_->closed = true;
    chooser_->picked = picked;
    chooser_->result = folder;
    const dialog_id owner_id = find_dialog(chooser_->owner) ? id_of(chooser_->owner) : 0;
    notify({dialog_event::kind::chooser_closed, owner_id, -1});
}

std::optional<chooser_state> dialog_manager::chooser() const {
    // A closed chooser may still exist until browse_for_folder() resumes, but counts as gone for
    // callers.
    if (!chooser_ || chooser_->closed) return std::nullopt;
    chooser_state s;
    s.owner = find_dialog(chooser_->owner) ? id_of(chooser_->owner) : 0;
    s.title = chooser_->title;
    s.folder = chooser_->folder;
    auto parent = std::filesystem::path(s.folder).parent_path().string();
    // The parent path of "/" is "/" itself, so the root reports no parent; "/srv/music" reports
    // "/srv".
    s.parent = parent == s.folder ? std::string() : parent;
    s.subfolders = subfolders_of(s.folder);
    return s;
}

bool dialog_manager::chooser_navigate(const std::string& folder) {
    if (!chooser_ || chooser_->closed) return false;
    // A path that is not a usable folder leaves the chooser where it was.
    auto f = folder_form(folder);
    if (f.empty()) return false;
    chooser_->folder = f;
    notify({dialog_event::kind::chooser_changed, find_dialog(chooser_->owner) ? id_of(chooser_->owner) : 0, -1});
    return true;
}

bool dialog_manager::chooser_pick(const std::string& folder) {
    if (!chooser_ || chooser_->closed) return false;
    // Empty means the folder now shown. That one is checked again too, as it may have gone since;
    // a failed pick leaves the chooser open.
    auto f = folder_form(folder.empty() ? chooser_->folder : folder);
    if (f.empty()) return false;
    close_chooser(true, f);
    return true;
}

bool dialog_manager::chooser_cancel() {
    if (!chooser_ || chooser_->closed) return false;
    close_chooser(false, {});
    return true;
}

std::vector<dialog_id> dialog_manager::dialogs() const {
    std::vector<dialog_id> out;
    for (const auto& [h, d] : dialogs_) out.push_back(id_of(h));
    return out;
}

std::optional<dialog_state> dialog_manager::state(dialog_id id) const {
    // An unknown id is harmless: the handle made from it is only looked up, never followed as a
    // pointer.
    const dialog* d = find_dialog(handle_of(id));
    if (!d) return std::nullopt;
    dialog_state s;
    s.id = id;
    s.width = d->tmpl->width;
    s.height = d->tmpl->height;
    s.font = d->tmpl->font ? d->tmpl->font : "";
    s.point_size = d->tmpl->point_size;
    s.enabled = d->enabled;
    for (const auto& c : d->controls) {
        control_state cs;
        cs.index = c.index;
        cs.id = c.tmpl->id;
        cs.kind = kind_name(c.tmpl->kind);
        cs.text = c.text;
        cs.x = c.tmpl->x;
        cs.y = c.tmpl->y;
        cs.width = c.tmpl->width;
        cs.height = c.tmpl->height;
        cs.enabled = c.enabled;
        cs.checked = c.checked;
        cs.items = c.items;
        cs.selected = c.selected;
        cs.style = c.tmpl->style;
        cs.tab_stop = (c.tmpl->style & WS_TABSTOP) != 0;
        s.controls.push_back(std::move(cs));
    }
    return s;
}

void dialog_manager::act_text(dialog_id dialog, int control_index, std::string text, action_done done) {
    act(dialog, control_index, user_action::text, std::move(text), 0, std::move(done));
}

void dialog_manager::act_click(dialog_id dialog, int control_index, action_done done) {
    act(dialog, control_index, user_action::click, {}, 0, std::move(done));
}

void dialog_manager::act_select(dialog_id dialog, int control_index, int index, action_done done) {
    act(dialog, control_index, user_action::select, {}, index, std::move(done));
}

// Checks the action, applies it to the control, then runs the procedure. A non-empty `done` is
// called once: with the reason when the action is turned down, with chooser_open from
// browse_for_folder(), or with finished after the procedure returns.
void dialog_manager::act(dialog_id id, int control_index, user_action what, std::string text, int index,
                         action_done done) {
    auto finish = [&done](action_outcome o) {
        if (done) done(o);
    };
    HWND dialog_handle = handle_of(id);
    dialog* d = find_dialog(dialog_handle);
    if (!d) return finish(action_outcome::no_dialog);
    if (control_index < 0 || static_cast<std::size_t>(control_index) >= d->controls.size())
        return finish(action_outcome::bad_control);
    control& c = d->controls[static_cast<std::size_t>(control_index)];
    const auto kind = c.tmpl->kind;
    bool applies = false;
    switch (what) {
        case user_action::text:
            applies = kind == host::control_kind::edit || kind == host::control_kind::combo_box;
            break;
        case user_action::click:
            applies = kind == host::control_kind::push_button || kind == host::control_kind::auto_check_box;
            break;
        case user_action::select:
            // Only an existing item can be chosen: with three items, 0 to 2.
            applies =
                kind == host::control_kind::combo_box && index >= 0 && static_cast<std::size_t>(index) < c.items.size();
            break;
    }
    if (!applies) return finish(action_outcome::bad_control);
    // One action at a time: refused while a procedure is still handling an earlier one, or while a
    // chooser exists, even a closed one whose procedure has yet to resume.
    if (!d->enabled || !c.enabled || chooser_ || pending_done_) return finish(action_outcome::refused);

    HWND control_handle = to_handle(to_number(dialog_handle) + 1 + static_cast<std::uintptr_t>(control_index));
    // Copied, like the handle above, because the control may be gone once the procedure has run.
    const int control_id = c.tmpl->id;
    WORD code = BN_CLICKED;
    switch (what) {
        case user_action::text:
            c.text = std::move(text);
            code = kind == host::control_kind::edit ? EN_CHANGE : CBN_EDITCHANGE;
            break;
        case user_action::click:
            // The box flips before BN_CLICKED is sent, so a procedure that asks with BM_GETCHECK
            // gets the new state. Text and selection are likewise stored first.
            if (kind == host::control_kind::auto_check_box) c.checked = !c.checked;
            code = BN_CLICKED;
            break;
        case user_action::select:
            c.selected = index;
            c.text = c.items[static_cast<std::size_t>(index)];
            code = CBN_SELCHANGE;
            break;
    }
    // A plain push button has no state that a click changes, so observers are not told.
    if (what != user_action::click || kind == host::control_kind::auto_check_box) control_changed(*d, c);

    // Points at this call's own parameter, which stays alive while the procedure runs, nested loop
    // included.
    pending_done_ = &done;
    command(dialog_handle, control_id, code, control_handle);
    // Still set: the procedure returned without opening the chooser.
    if (pending_done_ == &done) {
        pending_done_ = nullptr;
        finish(action_outcome::finished);
    }
}

}  // namespace pelorine::player
