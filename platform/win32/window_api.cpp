// win32/window_api.cpp - windows, classes, icons and the finding of the
// unit's windows: the Windows calls of the same names.
//
// FindWindowW looks only at the top-level windows of this unit image's
// programs (their tag property, win32/window_native.h), this process's
// first: Windows would find any program's window on the desktop, and two
// unit images run side by side on one desktop in the tests. The windows it
// finds are real ones, so SendMessageW and PostMessageW reach other
// processes through Windows itself.
//
// May contain: Windows and MSVCRT calls. What both backends do alike belongs in core/.
#include <mutex>
#include <string>

#include "ce/errors.h"
#include "ce/text.h"
#include "ce/window.h"
#include "core/trace.h"
#include "win32/window_native.h"

#include <commctrl.h>

namespace ce::win32 {

::HINSTANCE Module() { return ::GetModuleHandleW(nullptr); }

// Called before each window or dialog is created, so that the progress bar's class exists by then.
// A failed registration is traced and not tried again: the lambda returns normally, which uses up
// the flag.
void EnsureCommonControls() {
  static std::once_flag once;
  std::call_once(once, [] {
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    if (!::InitCommonControlsEx(&icc)) host::Trace("InitCommonControlsEx failed");
  });
}

// Call this straight after the Windows call that failed, since any other Windows call in between
// may replace the error it reads.
void KeepLastError(DWORD fallback) {
  const DWORD error = static_cast<DWORD>(::GetLastError());
  SetLastError(error ? error : fallback);
}

namespace {

// Builds the search's text for the trace: class "Main" with a NULL title gives: class "Main" (any
// title).
std::string Described(LPCWSTR className, LPCWSTR title) {
  std::string s;
  if (className) s += "class \"" + ToUtf8(className) + "\" ";
  return s + (title ? "\"" + ToUtf8(title) + "\"" : std::string("(any title)"));
}

// Ordinal comparison, so the result does not depend on the user's locale. `a` is compared by its
// length, `b` up to its terminator, and `b` must not be NULL: the callers test for that first.
bool SameNoCase(const std::u16string& a, LPCWSTR b) {
  return ::CompareStringOrdinal(Wide(a.c_str()), static_cast<int>(a.size()), Wide(b), -1, TRUE) == CSTR_EQUAL;
}

// Carried through EnumWindows as its LPARAM: the criteria go in, the match comes out in `found`.
struct Search {
  LPCWSTR className;    // NULL: any
  LPCWSTR title;        // NULL: any
  ::HANDLE tag;         // the unit's tag
  bool ownProcess;      // this pass looks at this process's windows, else at the others'
  ::HWND found;         // the first match
};

// TRUE moves on to the next window, FALSE ends the enumeration. The tag is tested first, so other
// programs' windows drop out before any name is read.
BOOL CALLBACK Visit(::HWND h, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  // A window without the property gives NULL here. UnitTagValue sets the lowest bit (tag 0 becomes
  // 1), so such a window can't match.
  if (::GetPropW(h, kUnitProperty) != s->tag) return TRUE;
  ::DWORD pid = 0;
  ::GetWindowThreadProcessId(h, &pid);
  if ((pid == ::GetCurrentProcessId()) != s->ownProcess) return TRUE;
  if (s->className) {
    wchar_t name[256];
    int n = ::GetClassNameW(h, name, 256);
    if (n <= 0 || !SameNoCase(std::u16string(Unit(name), n), s->className)) return TRUE;
  }
  if (s->title) {
    wchar_t text[512];
    // Reads the title without sending WM_GETTEXT, so a window of another process that has stopped
    // answering cannot hold up the search. An untitled window gives 0 and matches only an empty
    // title.
    int n = ::InternalGetWindowText(h, text, 512);
    if (!SameNoCase(std::u16string(Unit(text), n > 0 ? n : 0), s->title)) return TRUE;
  }
  s->found = h;
  return FALSE;
}

}  // namespace

}  // namespace ce::win32

namespace ce {

using win32::Native;
using win32::Ours;

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ::WNDCLASSW native{};
  native.style = wc->style;
  // Windows calls the program's procedure directly through this pointer; the watching procedure is
  // put in front of it only once a window exists.
  native.lpfnWndProc = reinterpret_cast<::WNDPROC>(wc->lpfnWndProc);
  native.cbClsExtra = wc->cbClsExtra;
  native.cbWndExtra = wc->cbWndExtra;
  native.hInstance = win32::Module();  // classes are looked up by module
  native.hIcon = reinterpret_cast<::HICON>(wc->hIcon);
  native.hCursor = static_cast<::HCURSOR>(wc->hCursor);
  native.hbrBackground = static_cast<::HBRUSH>(wc->hbrBackground);
  native.lpszMenuName = win32::Wide(wc->lpszMenuName);
  native.lpszClassName = win32::Wide(wc->lpszClassName);
  ::ATOM atom = ::RegisterClassW(&native);
  if (!atom) win32::KeepLastError(ERROR_INVALID_PARAMETER);
  return atom;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE,
                     LPVOID param) {
  // The atom test has to come first: an atom is a small number in a pointer's place, and comparing
  // it as text would read from that address.
  if (!className || (!IS_INTRESOURCE(className) && win32::SameNoCase(u"#32770", className))) {
    SetLastError(ERROR_INVALID_PARAMETER);  // a dialog is made from its template
    return nullptr;
  }
  win32::EnsureCommonControls();
  ::HWND h = ::CreateWindowExW(exStyle, win32::Wide(className), win32::Wide(windowName), style, x, y, width,
                               height, Native(parent), reinterpret_cast<::HMENU>(menu), win32::Module(), param);
  if (!h) {
    win32::KeepLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  // Watch comes before Report, because the event takes its top-level name from the recorded state.
  // The window is not yet watched while Windows creates it, so a window made with WS_VISIBLE is
  // recorded as visible and gets no separate "shown" event.
  win32::Watch(h, win32::WatchStart{false, windowName ? windowName : u""});
  win32::Report(host::WindowEvent::kCreated, h);
  return Ours(h);
}

BOOL DestroyWindow(HWND hwnd) {
  ::HWND h = Native(hwnd);
  if (!::IsWindow(h)) {  // Wine says 5 for a handle that is gone, Windows 1400
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Set before the call, because Windows hides the window and ends its controls inside it; with
  // the mark set, neither is reported as a change of its own.
  win32::MarkDestroying(h, true);
  if (::DestroyWindow(h)) return TRUE;
  win32::KeepLastError(ERROR_INVALID_WINDOW_HANDLE);
  // The window lives on, so the mark must go, or its later hiding and showing would stay
  // unreported. After a success nothing is left to clear: WM_NCDESTROY has removed the entry.
  win32::MarkDestroying(h, false);
  return FALSE;
}

BOOL IsWindow(HWND hwnd) { return ::IsWindow(Native(hwnd)) ? TRUE : FALSE; }

BOOL ShowWindow(HWND hwnd, int cmdShow) {
  ::HWND h = Native(hwnd);
  if (!::IsWindow(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The result is the earlier visibility, not success: showing a hidden window returns FALSE.
  BOOL was = ::ShowWindow(h, cmdShow) ? TRUE : FALSE;
  win32::SyncVisibility(h);  // a window of another thread reports on its own thread
  return was;
}

BOOL IsWindowVisible(HWND hwnd) { return ::IsWindowVisible(Native(hwnd)) ? TRUE : FALSE; }

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  // No report here: for a watched window WM_SETTEXT passes through the watching procedure, which
  // reports the new text.
  if (::SetWindowTextW(Native(hwnd), win32::Wide(text))) return TRUE;
  win32::KeepLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  // Emptied first, so that a caller who ignores the result 0 reads an empty string and not old
  // contents.
  buffer[0] = 0;
  if (!::IsWindow(Native(hwnd))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return ::GetWindowTextW(Native(hwnd), win32::Wide(buffer), maxCount);
}

int GetWindowTextLengthW(HWND hwnd) { return ::GetWindowTextLengthW(Native(hwnd)); }

HWND GetParent(HWND hwnd) { return Ours(::GetParent(Native(hwnd))); }

HWND GetDlgItem(HWND dialog, int id) {
  ::HWND h = ::GetDlgItem(Native(dialog), id);
  if (!h) win32::KeepLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return Ours(h);
}

int GetDlgCtrlID(HWND hwnd) { return ::GetDlgCtrlID(Native(hwnd)); }

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  if (::SetDlgItemTextW(Native(dialog), id, win32::Wide(text))) return TRUE;
  win32::KeepLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int maxCount) {
  if (buffer && maxCount > 0) buffer[0] = 0;
  if (!buffer || maxCount <= 0) return 0;
  return ::GetDlgItemTextW(Native(dialog), id, win32::Wide(buffer), maxCount);
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  ::SetLastError(0);
  LONG_PTR value = ::GetWindowLongPtrW(Native(hwnd), index);
  // 0 may be the stored value itself. Only an error set since the clearing above tells a failure
  // from it.
  if (!value && ::GetLastError()) win32::KeepLastError(ERROR_INVALID_PARAMETER);
  return value;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  ::SetLastError(0);
  // For GWLP_WNDPROC on a watched window, the first such call returns the watching procedure. The
  // new procedure must pass messages on to it with CallWindowProcW, or changes go unreported.
  LONG_PTR old = ::SetWindowLongPtrW(Native(hwnd), index, value);
  if (!old && ::GetLastError()) win32::KeepLastError(ERROR_INVALID_PARAMETER);
  return old;
}

LONG GetWindowLongW(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtrW(hwnd, index)); }
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, static_cast<LONG_PTR>(value)));
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect) return FALSE;
  ::RECT r{};
  // Filled through a local, so `*rect` keeps its contents when the call fails.
  if (!::GetWindowRect(Native(hwnd), &r)) {
    win32::KeepLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = RECT{r.left, r.top, r.right, r.bottom};
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  if (::MoveWindow(Native(hwnd), x, y, width, height, repaint)) return TRUE;
  win32::KeepLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  ::RECT r{};
  if (rect) r = ::RECT{rect->left, rect->top, rect->right, rect->bottom};
  // NULL stands for the whole client area and must stay NULL; passing the zeroed `r` would
  // invalidate nothing.
  if (::InvalidateRect(Native(hwnd), rect ? &r : nullptr, erase)) return TRUE;
  win32::KeepLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  if (::UpdateWindow(Native(hwnd))) return TRUE;
  win32::KeepLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

HWND GetDesktopWindow() { return Ours(::GetDesktopWindow()); }

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  // The first pass takes this process's windows only. If both this process and another have a
  // window titled "Setup", this one's is returned, whatever their order on the desktop.
  win32::Search s{className, windowName, win32::UnitTagValue(), true, nullptr};
  ::EnumWindows(&win32::Visit, reinterpret_cast<LPARAM>(&s));
  if (s.found) return Ours(s.found);
  // The same search runs again over the other processes' windows; `found` is still NULL here. Only
  // searches that get this far are traced.
  s.ownProcess = false;
  ::EnumWindows(&win32::Visit, reinterpret_cast<LPARAM>(&s));
  host::Trace("FindWindowW " + win32::Described(className, windowName) + (s.found ? " -> found" : " -> none"));
  return Ours(s.found);
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcW(Native(hwnd), msg, wParam, lParam);
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  return ::CallWindowProcW(reinterpret_cast<::WNDPROC>(proc), Native(hwnd), msg, wParam, lParam);
}

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
  ::HICON icon = name ? ::LoadIconW(win32::Module(), win32::Wide(name)) : nullptr;
  if (!icon) {
    host::Trace("LoadIconW: no such icon (error " + std::to_string(::GetLastError()) + ")");
    // The trace keeps Windows' own error number; the program gets this one error whatever the
    // cause.
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  }
  return reinterpret_cast<HICON>(icon);
}

}  // namespace ce
