// posix/window_api.cpp - creating, destroying, showing and naming windows.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include <algorithm>
#include <map>

#include "ce/device.h"
#include "ce/errors.h"
#include "ce/sync.h"
#include "ce/text.h"
#include "core/resource_script.h"
#include "core/trace.h"
#include "posix/window_api.h"
#include "core/window_events.h"
#include "core/window_remote.h"
#include "posix/window_table.h"

namespace ce::host {

// Keeps a record for each window in a shared table and carries out the creation, destruction,
// visibility, text and attribute calls on those records. A new record goes into the table before
// WM_CREATE is sent, and a dying one leaves it only after WM_NCDESTROY, so a window procedure can
// look up its own handle throughout. Text calls travel as messages, and DefWindowProcW is where
// they finally read or replace the stored text. TableLock guards the records and is released
// before window procedures run or events are reported, since both may come back for it; pending
// paints sit in each message queue under that queue's own lock.
bool SameNameNoCase(const std::u16string& a, const WCHAR* b) {
  size_t n = wcslen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (towupper(a[i]) != towupper(b[i])) return false;
  return true;
}

namespace {

// IsWindow and GetWindowRect test for this handle before they search the table. A function without
// such a test, such as ShowWindow, fails on it with ERROR_INVALID_WINDOW_HANDLE.
HWND const kDesktop = reinterpret_cast<HWND>(0x10000);  // not in the table

}  // namespace

// Copies what the event needs while the lock is held, so the event can be reported after the lock
// is released and even after the window is gone. The record must still be in the table at the time
// of the call.
std::optional<WindowEvent> MakeEvent(WindowEvent::Kind kind, HWND h) {
  std::lock_guard g(TableLock());
  Window* w = FindWindowLocked(h);
  if (!w) return std::nullopt;
  Window* top = w;
  // Climbs only while the window is a WS_CHILD. A button in a dialog that has an owner stops at
  // the dialog, which becomes `top` with `control` true; the dialog itself is its own top,
  // although its parent field names the owner.
  while (top->parent && (top->style & WS_CHILD)) {
    Window* p = FindWindowLocked(top->parent);
    // With the parent's record gone, the highest window found so far counts as the top.
    if (!p) break;
    top = p;
  }
  WindowEvent e{};
  e.kind = kind;
  e.hwnd = h;
  e.top = top->hwnd;
  e.control = top != w;
  e.dialog = top->isDialog;
  e.topName = top->dialogName;
  e.controlId = w->id;
  e.className = w->className;
  e.style = w->style;
  e.text = w->text;
  e.visible = (w->style & WS_VISIBLE) != 0;
  e.result = w->endResult;
  e.rangeLow = w->rangeLow;
  e.rangeHigh = w->rangeHigh;
  e.position = w->position;
  return e;
}

void Report(WindowEvent::Kind kind, HWND h) {
  if (auto e = MakeEvent(kind, h)) ReportWindowEvent(*e);
}

// The right and bottom of `units` are edges, not sizes, and each edge is rounded down on its own.
// With the origin's top at 50, units 14 to 28 give 50 + 182/8 = 72 and 50 + 364/8 = 95: a height
// of 23, where converting the 14 units alone would give 22.
RECT UnitsToPixels(const RECT& units, const RECT& origin) {
  // Dialog base units of the 9-point shell font: 6 x 13 pixels per 4 x 8 units.
  return RECT{origin.left + units.left * 6 / 4, origin.top + units.top * 13 / 8,
              origin.left + units.right * 6 / 4, origin.top + units.bottom * 13 / 8};
}

// Fails with null and a last error when the class is unknown, when a given parent has no record,
// or when the window procedure answers WM_CREATE with -1. The first two are found before the
// record enters the table, so nothing has to be undone.
HWND CreateWindowRecord(const CreateParams& p, bool report) {
  WNDPROC proc = FindClassProc(p.className);
  if (!proc) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  auto w = std::make_unique<Window>();
  w->parent = p.parent;
  w->queue = CurrentQueue();
  w->className = p.className;
  w->text = p.text;
  w->style = p.style;
  w->exStyle = p.exStyle;
  w->id = p.id;
  w->rect = p.rect;
  w->units = p.units;
  w->proc = proc;
  w->isDialog = p.isDialog;
  // A window that is no dialog keeps its first text here. MakeEvent passes this on as topName, so
  // the name in events stays the same when WM_SETTEXT later changes the text.
  w->dialogName = p.isDialog ? p.dialogName : p.text;
  w->dlgProc = p.dlgProc;
  if (p.parent) {
    std::lock_guard g(TableLock());
    if (!FindWindowLocked(p.parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  HWND h = InsertWindow(std::move(w));
  // -1 is the procedure's refusal. The record is already in the table by then, so it goes through
  // the full destruction; the error is set afterwards because the destroy messages may change the
  // last error.
  if (CallWindow(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(p.param)) == -1) {
    DestroyWindowRecord(h, false);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (report) Report(WindowEvent::kCreated, h);
  return h;
}

// Sends WM_DESTROY to the window first, then destroys its children, then sends WM_NCDESTROY. A
// WM_DESTROY handler can therefore still reach the controls, while a WM_NCDESTROY handler cannot.
BOOL DestroyWindowRecord(HWND h, bool parentGoing) {
  std::vector<HWND> children;
  std::shared_ptr<MessageQueue> q;
  bool top;
  {
    std::lock_guard g(TableLock());
    Window* w = FindWindowLocked(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // A procedure may call DestroyWindow again from its WM_DESTROY handler. The flag makes that
    // call succeed at once instead of starting a second round.
    if (w->destroying) return TRUE;
    w->destroying = true;
    // A copy, because the loop below runs without the lock and the record's own list may change
    // while children go.
    children = w->children;
    q = w->queue;
    top = !(w->style & WS_CHILD);
  }
  CallWindow(h, WM_DESTROY, 0, 0);
  for (HWND c : children) DestroyWindowRecord(c, true);
  if (q) ForgetWindowInQueue(*q, h);
  CallWindow(h, WM_NCDESTROY, 0, 0);
  // Taken before RemoveWindow, since MakeEvent finds nothing once the record is gone.
  std::optional<WindowEvent> e = MakeEvent(WindowEvent::kDestroyed, h);
  RemoveWindow(h);
  // Controls that go down with their parent stay silent. A control destroyed by itself is
  // reported, and so is a window without WS_CHILD in either case.
  if (e && (top || !parentGoing)) ReportWindowEvent(*e);
  return TRUE;
}

}  // namespace ce::host

namespace ce {

using host::FindWindowLocked;
using host::TableLock;
using host::Window;

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE,
                     LPVOID param) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  host::CreateParams p;
  p.className = className;
  p.text = windowName ? windowName : u"";
  p.style = style;
  p.exStyle = exStyle;
  p.parent = parent;
  // For a WS_CHILD window the menu argument carries the control id. For other windows it is
  // ignored and the id is 0.
  p.id = (style & WS_CHILD) ? static_cast<int>(reinterpret_cast<std::intptr_t>(menu)) : 0;
  p.rect = RECT{x, y, x + width, y + height};
  p.param = param;
  if (host::SameNameNoCase(p.className, host::kDialogClass)) {  // a dialog needs its template
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return host::CreateWindowRecord(p, true);
}

BOOL DestroyWindow(HWND hwnd) { return host::DestroyWindowRecord(hwnd, false); }

// Asks the local table first and the remote windows only when that has no match, with the table
// lock already released.
BOOL IsWindow(HWND hwnd) {
  if (!hwnd) return FALSE;
  if (hwnd == host::kDesktop) return TRUE;
  {
    std::lock_guard g(TableLock());
    if (FindWindowLocked(hwnd)) return TRUE;
  }
  host::RemoteWindows* remote = host::GetRemoteWindows();
  return remote && remote->Exists(hwnd) ? TRUE : FALSE;
}

// Returns whether the window was visible before, not whether the call worked: FALSE also comes
// back for a hidden window that has just been shown. Only a missing window sets the last error.
BOOL ShowWindow(HWND hwnd, int cmdShow) {
  bool show = cmdShow != SW_HIDE;
  bool was;
  {
    std::lock_guard g(TableLock());
    Window* w = FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    was = (w->style & WS_VISIBLE) != 0;
    if (show) w->style |= WS_VISIBLE;
    else w->style &= ~WS_VISIBLE;
  }
  // Reported only on a real change, so showing a visible window again produces no event.
  if (was != show) host::Report(show ? host::WindowEvent::kShown : host::WindowEvent::kHidden, hwnd);
  return was ? TRUE : FALSE;
}

// A child is visible only if each parent up to the first non-child window is visible too. The walk
// ends at that window, so a hidden owner does not make an owned dialog count as hidden.
BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard g(TableLock());
  for (Window* w = FindWindowLocked(hwnd); w;) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent || !(w->style & WS_CHILD)) return TRUE;
    w = FindWindowLocked(w->parent);
  }
  return FALSE;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The text goes through the window procedure, which may handle it itself. The record changes
  // only if the message reaches DefWindowProcW.
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  // Cleared before the handle is checked, so the caller has an empty string even when the call
  // fails.
  buffer[0] = 0;
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hwnd) { return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

HWND GetParent(HWND hwnd) {
  std::lock_guard g(TableLock());
  Window* w = FindWindowLocked(hwnd);
  return w ? w->parent : nullptr;
}

// Searches direct children only, not their descendants. If several share an id, the first in the
// parent's list is returned.
HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard g(TableLock());
  Window* w = FindWindowLocked(dialog);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  for (HWND c : w->children)
    if (Window* cw = FindWindowLocked(c); cw && cw->id == id) return c;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  std::lock_guard g(TableLock());
  Window* w = FindWindowLocked(hwnd);
  return w ? w->id : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextW(item, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int maxCount) {
  // GetWindowTextW is not reached when the control is missing, so the buffer has to be cleared
  // here.
  if (buffer && maxCount > 0) buffer[0] = 0;
  HWND item = GetDlgItem(dialog, id);
  return item ? static_cast<UINT>(GetWindowTextW(item, buffer, maxCount)) : 0;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  std::lock_guard g(TableLock());
  Window* w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWL_ID: return w->id;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA: return w->userData;
  }
  // The DWLP_ slots exist on dialogs only; on another window these indexes end in
  // ERROR_INVALID_PARAMETER. A return of 0 may also be a stored value, so the last error has to
  // tell the two apart.
  if (w->isDialog) {
    if (index == DWLP_MSGRESULT) return w->msgResult;
    if (index == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(w->dlgProc);
    if (index == DWLP_USER) return w->dlgUser;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

// Returns the previous value and writes straight into the record, with no message or event.
// Turning WS_VISIBLE on through GWL_STYLE thus changes what IsWindowVisible says without the
// kShown event that ShowWindow reports.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard g(TableLock());
  Window* w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old;
  switch (index) {
    case GWL_STYLE: old = static_cast<LONG_PTR>(w->style); w->style = static_cast<DWORD>(value); return old;
    case GWL_EXSTYLE: old = static_cast<LONG_PTR>(w->exStyle); w->exStyle = static_cast<DWORD>(value); return old;
    case GWL_ID: old = w->id; w->id = static_cast<int>(value); return old;
    case GWLP_WNDPROC: old = reinterpret_cast<LONG_PTR>(w->proc); w->proc = reinterpret_cast<WNDPROC>(value); return old;
    case GWLP_USERDATA: old = w->userData; w->userData = value; return old;
  }
  if (w->isDialog) {
    if (index == DWLP_MSGRESULT) { old = w->msgResult; w->msgResult = value; return old; }
    if (index == DWLP_DLGPROC) { old = reinterpret_cast<LONG_PTR>(w->dlgProc); w->dlgProc = reinterpret_cast<DLGPROC>(value); return old; }
    if (index == DWLP_USER) { old = w->dlgUser; w->dlgUser = value; return old; }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

LONG GetWindowLongW(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtrW(hwnd, index)); }
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, static_cast<LONG_PTR>(value)));
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect) return FALSE;
  if (hwnd == host::kDesktop) {
    *rect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return TRUE;
  }
  std::lock_guard g(TableLock());
  Window* w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = w->rect;
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  std::lock_guard g(TableLock());
  Window* w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->rect = RECT{x, y, x + width, y + height};
  return TRUE;
}

// Only notes that a paint is due and wakes the queue's waiters; WM_PAINT is not sent from here.
// The note lasts until UpdateWindow or the default WM_PAINT handling erases it.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
  if (!hwnd) return TRUE;  // the whole screen: nothing to keep
  std::shared_ptr<host::MessageQueue> q = host::QueueOf(hwnd);
  if (!q) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard g(q->lock);
    q->paint.insert(hwnd);
  }
  q->wake.notify_all();
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  std::shared_ptr<host::MessageQueue> q = host::QueueOf(hwnd);
  if (!q) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool invalid;
  {
    std::lock_guard g(q->lock);
    // Erased before WM_PAINT is sent, so an InvalidateRect made by the paint handler is recorded
    // as a new request. Without a pending paint no message is sent.
    invalid = q->paint.erase(hwnd) > 0;
  }
  if (invalid) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

HWND GetDesktopWindow() { return host::kDesktop; }

// A null argument matches anything, and both names are compared without regard to case. A local
// top-level window wins over a remote one.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  {
    std::lock_guard g(TableLock());
    for (Window* w : host::TopLevelLocked()) {
      if (className && !host::SameNameNoCase(w->className, className)) continue;
      if (windowName && !host::SameNameNoCase(w->text, windowName)) continue;
      return w->hwnd;
    }
  }
  host::RemoteWindows* remote = host::GetRemoteWindows();
  return remote ? remote->Find(className, windowName) : nullptr;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETTEXT: {
      auto text = reinterpret_cast<const WCHAR*>(lParam);
      {
        std::lock_guard g(TableLock());
        Window* w = FindWindowLocked(hwnd);
        if (!w) return FALSE;
        w->text = text ? text : u"";
      }
      // Reported outside the block above because Report takes the table lock itself.
      host::Report(host::WindowEvent::kText, hwnd);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<WCHAR*>(lParam);
      if (!out || wParam == 0) return 0;
      std::lock_guard g(TableLock());
      Window* w = FindWindowLocked(hwnd);
      // wParam counts the terminator as well. For "Hello" and wParam 4, n is min(5, 3) = 3: "Hel"
      // and a zero are written and 3 is returned. A missing window gives an empty string.
      size_t n = w ? std::min<size_t>(w->text.size(), wParam - 1) : 0;
      if (w) std::copy_n(w->text.data(), n, out);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard g(TableLock());
      Window* w = FindWindowLocked(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_SETICON:
    case WM_GETICON: {
      std::lock_guard g(TableLock());
      Window* w = FindWindowLocked(hwnd);
      if (!w) return 0;
      // Both messages return the icon held before the call; only WM_SETICON then replaces it. Any
      // wParam other than ICON_BIG selects slot 0.
      HICON& slot = w->icons[wParam == ICON_BIG ? 1 : 0];
      HICON old = slot;
      if (msg == WM_SETICON) slot = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    // Drops the pending paint, so a window that does not paint itself is not asked again for the
    // same request.
    case WM_PAINT: {
      if (std::shared_ptr<host::MessageQueue> q = host::QueueOf(hwnd)) {
        std::lock_guard g(q->lock);
        q->paint.erase(hwnd);
      }
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_TIMER:
      // A timer set with a callback carries it in lParam; without one the message has no default
      // effect.
      if (lParam) reinterpret_cast<TIMERPROC>(lParam)(hwnd, WM_TIMER, wParam, GetTickCount());
      return 0;
    default:
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
  std::shared_ptr<const host::IconResource> icon = host::FindIconResource(name);
  if (!icon) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // One handle per icon, the same on every load (as shared icons are).
  static std::mutex lock;
  static std::map<std::string, HICON>* handles = new std::map<std::string, HICON>;
  std::lock_guard g(lock);
  // The "#" keeps a numeric name from sharing a handle with a text name spelled the same.
  std::string key = (icon->name.numeric ? "#" : "") + icon->name.Describe();
  auto [it, added] = handles->emplace(key, nullptr);
  // The size already includes the new entry, so the first icon gets 0x1C004 and the second
  // 0x1C008. Entries are never removed, which keeps the values distinct. They are tokens, not
  // addresses to read from.
  if (added) it->second = reinterpret_cast<HICON>(static_cast<std::uintptr_t>(0x1C000 + 4 * handles->size()));
  return it->second;
}

}  // namespace ce
