#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelorine::player::web {

/// One control of an open dialog as the browser draws it: position and size in dialog units.
struct control_view {
    int id = -1;
    /// "edit", "static", "button", "checkbox", "groupbox", "combobox".
    std::string kind;
    std::string text;
    int x = 0, y = 0, width = 0, height = 0;
    bool enabled = true;
    bool tab_stop = false;
    /// Check boxes only.
    std::optional<bool> checked;
    /// Combo boxes only.
    std::optional<std::vector<std::string>> items;
    /// Combo boxes only; -1 for none.
    std::optional<int> selected;
};

struct dialog_view {
    std::uint64_t id = 0;
    /// GUID of the preferences page the dialog belongs to, "{...}".
    std::string page;
    /// In dialog units.
    int width = 0, height = 0;
    std::string font = "MS Shell Dlg";
    int font_points = 8;
    bool enabled = true;
    /// In tab order.
    std::vector<control_view> controls;
};

/// The folder chooser a dialog has open, waiting for the user.
struct chooser_view {
    std::string title;
    std::string folder;
    /// Names of the folder's subfolders, sorted.
    std::vector<std::string> subfolders;
};

/// What a change asked of a dialog came to.
enum class change_result { done, no_dialog, no_control, not_applicable };

/// The host's dialogs as the web interface drives them. Main thread, every call.
class preferences_backend {
public:
    virtual ~preferences_backend() = default;

    /// Creates the dialog of a preferences page; nothing when no page has that GUID or it fails.
    virtual std::optional<dialog_view> open_page(const std::string& page_guid) = 0;
    virtual std::optional<dialog_view> dialog(std::uint64_t id) = 0;
    virtual bool destroy(std::uint64_t id) = 0;

    /// The user's edit of a field (raises its change notification).
    virtual change_result set_text(std::uint64_t dialog, int control, const std::string& text) = 0;
    /// A click on a button or check box (an automatic check box toggles first).
    virtual change_result click(std::uint64_t dialog, int control) = 0;
    /// The user picks entry `index` of a list.
    virtual change_result select(std::uint64_t dialog, int control, int index) = 0;

    virtual std::optional<chooser_view> chooser() = 0;
    /// Ends the open chooser with a folder, or cancels it when path is empty. False when none is open
    /// (or the folder is not one).
    virtual bool answer_chooser(const std::optional<std::string>& path) = 0;

    /// Called on the main thread whenever a dialog's controls change (by the user or the dialog's
    /// own code), and whenever a chooser opens or closes.
    std::function<void(std::uint64_t dialog)> on_dialog_changed;
    std::function<void()> on_chooser_changed;
};

}  // namespace pelorine::player::web
