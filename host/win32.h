#pragma once

// The small part of the desktop platform's window and message API that components use, with the
// platform's names and message numbers so that component code reads like the platform's. The host
// program implements the calls on its main loop (message windows, dialogs); see host_api.h.

#include <cstdint>

namespace host {
struct module_info;
struct window_tag;
}  // namespace host

using BOOL = int;
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using ATOM = std::uint16_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
/// A window of the host; an opaque handle that is never dereferenced by components.
using HWND = host::window_tag*;
/// The module a component was loaded from, as the host gave it at load.
using HINSTANCE = const host::module_info*;
using HMENU = void*;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using INT_PTR = std::intptr_t;
using LPCWSTR = const wchar_t*;
/// A dialog procedure: TRUE when it handled the message, FALSE to leave it to the default handling.
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_APP = 0x8000;

// Messages of the standard controls.
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
/// CB_ADDSTRING and CB_SETCURSEL's failure answer.
inline constexpr LRESULT CB_ERR = -1;
inline constexpr WPARAM BST_UNCHECKED = 0;
inline constexpr WPARAM BST_CHECKED = 1;

// Notification codes, in the high word of WM_COMMAND's wParam.
inline constexpr WORD BN_CLICKED = 0;
inline constexpr WORD CBN_SELCHANGE = 1;
inline constexpr WORD CBN_EDITCHANGE = 5;
inline constexpr WORD EN_CHANGE = 0x0300;

// Window, dialog and control styles that dialog templates use.
inline constexpr DWORD WS_CHILD = 0x40000000u;
inline constexpr DWORD WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_DISABLED = 0x08000000u;
inline constexpr DWORD WS_BORDER = 0x00800000u;
inline constexpr DWORD WS_VSCROLL = 0x00200000u;
inline constexpr DWORD WS_GROUP = 0x00020000u;
inline constexpr DWORD WS_TABSTOP = 0x00010000u;
inline constexpr DWORD DS_SETFONT = 0x0040u;
inline constexpr DWORD DS_FIXEDSYS = 0x0008u;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080u;
inline constexpr DWORD SS_LEFT = 0x0000u;
inline constexpr DWORD BS_PUSHBUTTON = 0x0000u;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x0003u;
inline constexpr DWORD BS_GROUPBOX = 0x0007u;
inline constexpr DWORD CBS_DROPDOWN = 0x0002u;

/// A template named by its number, as CreateDialogParamW takes it.
inline LPCWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(id)); }

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

inline constexpr WORD LOWORD(WPARAM v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(WPARAM v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return static_cast<WPARAM>(lo) | static_cast<WPARAM>(hi) << 16; }

struct WNDCLASSW {
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE hInstance = nullptr;
    void* hIcon = nullptr;
    void* hCursor = nullptr;
    void* hbrBackground = nullptr;
    const wchar_t* lpszMenuName = nullptr;
    const wchar_t* lpszClassName = nullptr;
};

/// Registers a window class; 0 when it could not be registered (for example: it exists already).
ATOM RegisterClassW(const WNDCLASSW* cls);
/// Sends a message and waits until the window procedure has run on the main thread. A window that
/// is destroyed while the sender waits, or does not exist, gives 0 without running anything.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
BOOL DestroyWindow(HWND window);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

/// UTF-8 form of CreateWindowEx. Only hidden message windows exist here: the style and geometry are
/// accepted and ignored. Null on failure (unknown class, no host).
HWND uCreateWindowEx(DWORD ex_style, const char* class_name, const char* window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);

/// Creates a modeless dialog from the template numbered MAKEINTRESOURCEW(n) among the resources of
/// `instance` (see host/dialog.h), as a child of `parent`, and delivers WM_INITDIALOG (lParam:
/// `param`) to `proc` before it returns. Null when the template or the parent does not exist, or
/// off the main thread. Main thread.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR template_name, HWND parent, DLGPROC proc, LPARAM param);
/// The control of a dialog with this id; null when there is none.
HWND GetDlgItem(HWND dialog, int id);
/// SendMessageW to GetDlgItem(dialog, id); 0 when there is no such control.
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
/// Enables or disables a dialog or a control; returns TRUE when it was disabled before (as the
/// platform does), FALSE otherwise or when the window does not exist.
BOOL EnableWindow(HWND window, BOOL enable);
