/*
 * Passes window and dialog calls to the host that api() returns, asked for anew in each call; only
 * DefWindowProcW answers by itself. With no host, the answer is 0, FALSE or null.
 */
#include "host/win32.h"

#include <string>

#include "host/host_api.h"

using host::api;

ATOM RegisterClassW(const WNDCLASSW* cls) {
    auto h = api();
    // The host takes the class by reference, so a null cls must stop here.
    return h && cls ? h->register_class(*cls) : 0;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto h = api();
    return h ? h->send_message(window, message, wparam, lparam) : 0;
}

BOOL DestroyWindow(HWND window) {
    auto h = api();
    return h && h->destroy_window(window) ? TRUE : FALSE;
}

// No message has a default action here, so a window procedure can return this for whatever it
// leaves unhandled.
LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) { return 0; }

HWND uCreateWindowEx(DWORD, const char* class_name, const char* window_name, DWORD, int, int, int, int, HWND parent,
                     HMENU, HINSTANCE instance, void*) {
    auto h = api();
    if (!h || !class_name) return nullptr;
    return h->create_window(class_name, window_name ? window_name : "", parent, instance);
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR template_name, HWND parent, DLGPROC proc, LPARAM param) {
    auto h = api();
    // MAKEINTRESOURCEW puts the number in the pointer itself: template 101 arrives as address 101
    // and is never dereferenced.
    auto number = reinterpret_cast<std::uintptr_t>(template_name);
    // Only numbered templates exist here.
    if (!h || !proc || number == 0 || number > 0xFFFF) return nullptr;
    return h->create_dialog(instance, static_cast<int>(number), parent, proc, param);
}

HWND GetDlgItem(HWND dialog, int id) {
    auto h = api();
    return h ? h->dialog_item(dialog, id) : nullptr;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
    auto h = api();
    if (!h) return 0;
    HWND item = h->dialog_item(dialog, id);
    // A missing control ends the call here, so nothing is sent to a null window.
    return item ? h->send_message(item, message, wparam, lparam) : 0;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    auto h = api();
    return h && h->enable_window(window, enable != FALSE) ? TRUE : FALSE;
}
