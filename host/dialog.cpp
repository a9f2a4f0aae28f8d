/*
 * Keeps the module's list of dialog templates and forwards the UTF-8 dialog calls to the host. The
 * item calls first look up the control by id, then act on its window; without a host they report
 * failure.
 */
#include "host/dialog.h"

#include <string_view>

#include "host/host_api.h"

namespace host {
namespace {
const dialog_resource* g_first = nullptr;
dialog_resource* g_last = nullptr;
}  // namespace

dialog_resource::dialog_resource(const dialog_template& t) noexcept : template_(t) {
    // Appending at the tail keeps registration order; the head is set only by the first template.
    if (g_last)
        g_last->next_ = this;
    else
        g_first = this;
    g_last = this;
}

const dialog_resource* dialog_resource::first() noexcept { return g_first; }

bool uGetDlgItemText(HWND dialog, int id, std::string& out) {
    // Cleared first, so no earlier text remains when the host or the control is missing.
    out.clear();
    auto h = api();
    if (!h) return false;
    HWND item = h->dialog_item(dialog, id);
    return item && h->get_window_text(item, out);
}

BOOL uSetDlgItemText(HWND dialog, int id, const char* text) {
    auto h = api();
    if (!h) return FALSE;
    HWND item = h->dialog_item(dialog, id);
    // A null text is passed on as an empty one, and so clears the control.
    return item && h->set_window_text(item, text ? text : "") ? TRUE : FALSE;
}

LRESULT uSendMessageText(HWND window, UINT message, WPARAM wparam, const char* text) {
    auto h = api();
    return h ? h->send_message_text(window, message, wparam, text ? text : "") : 0;
}

bool uBrowseForFolder(HWND owner, const char* title, std::string& folder) {
    auto h = api();
    return h && h->browse_for_folder(owner, title ? title : "", folder);
}

}  // namespace host
