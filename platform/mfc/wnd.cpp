// mfc/wnd.cpp - CWnd, its handle maps and the window procedure of the
// class library.
//
// A window bound with SubclassWindow has AfxWndProc as its procedure, which
// finds the object in the permanent map and calls its WindowProc. Wrappers
// for other windows (GetDlgItem, FromHandle) are temporary: they live until
// the thread's message loop next goes idle.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "afxwin.h"
#include "ce/device.h"

namespace ce {

namespace {

// Ties window handles to CWnd objects and carries messages to them. The permanent map, shared by
// the threads under this lock, holds attached objects; each thread has its own map of temporary
// wrappers. AfxWndProc finds the object, AfxCallWndProc records the message in tCurrentMessage,
// and WindowProc offers it to OnWndMsg; what that leaves goes to the earlier window procedure or
// the system default. Default() replays the recorded message, so it has meaning only while one is
// being handled. OnNcDestroy finally unbinds the object.
std::mutex& MapLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::unordered_map<HWND, CWnd*>& Permanent() {
  // Never freed, so a CWnd destroyed during program exit still finds a usable map.
  static auto* map = new std::unordered_map<HWND, CWnd*>;  // guarded by MapLock()
  return *map;
}

thread_local std::unordered_map<HWND, std::unique_ptr<CWnd>> tTemporary;
thread_local MSG tCurrentMessage{};

}  // namespace

// Frees this thread's temporary wrappers (called when its loop goes idle).
void AfxDeleteTempMaps() {
  for (auto& [h, w] : tTemporary) w->m_hWnd = nullptr;  // wrappers never destroy the window
  tTemporary.clear();
}

CWnd::~CWnd() {
  // Only the object in the permanent map destroys its window; a temporary wrapper fails this test.
  // By now the derived parts are gone, so messages sent during the destruction reach CWnd's own
  // handlers, not overrides.
  if (m_hWnd && FromHandlePermanent(m_hWnd) == this && ::ce::IsWindow(m_hWnd)) ::ce::DestroyWindow(m_hWnd);
  // A subclassed window has normally unbound itself in OnNcDestroy by now; this covers a window
  // that was only attached.
  if (m_hWnd) Detach();
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  if (!hwnd) return nullptr;
  std::lock_guard g(MapLock());
  auto it = Permanent().find(hwnd);
  return it == Permanent().end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  if (CWnd* w = FromHandlePermanent(hwnd)) return w;
  // The first request creates an empty slot and later ones find the same wrapper, until
  // AfxDeleteTempMaps runs. The map is per thread, so it needs no lock.
  std::unique_ptr<CWnd>& slot = tTemporary[hwnd];
  if (!slot) {
    slot = std::make_unique<CWnd>();
    slot->m_hWnd = hwnd;
  }
  return slot.get();
}

BOOL CWnd::Attach(HWND hwnd) {
  // An object holds one window at a time; Detach must come before another Attach.
  if (!hwnd || m_hWnd) return FALSE;
  m_hWnd = hwnd;
  std::lock_guard g(MapLock());
  Permanent()[hwnd] = this;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (h) {
    std::lock_guard g(MapLock());
    auto it = Permanent().find(h);
    // Another object may have attached the same handle since, and its entry must stay.
    if (it != Permanent().end() && it->second == this) Permanent().erase(it);
  }
  m_hWnd = nullptr;
  return h;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
  // Attach comes before the procedure is swapped, so the first message to reach AfxWndProc already
  // finds this object.
  if (!Attach(hwnd)) return FALSE;
  auto old = reinterpret_cast<WNDPROC>(::ce::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  // With AfxWndProc as its own predecessor, DefWindowProc would call back into this object without
  // end. Null sends unhandled messages to the system default instead.
  m_pfnSuper = old == &AfxWndProc ? nullptr : old;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND h = parent ? ::ce::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
  return h ? SubclassWindow(h) : FALSE;
}

BOOL CWnd::ShowWindow(int cmdShow) { return ::ce::ShowWindow(m_hWnd, cmdShow); }
BOOL CWnd::IsWindowVisible() const { return ::ce::IsWindowVisible(m_hWnd); }
void CWnd::SetWindowText(const WCHAR* text) { ::ce::SetWindowTextW(m_hWnd, text); }
int CWnd::GetWindowText(WCHAR* buffer, int maxCount) const { return ::ce::GetWindowTextW(m_hWnd, buffer, maxCount); }

void CWnd::GetWindowText(CString& text) const {
  // The length leaves out the terminator: for 5 characters the copy below is told 6. ReleaseBuffer
  // then fits the string to what was really copied.
  int n = ::ce::GetWindowTextLengthW(m_hWnd);
  ::ce::GetWindowTextW(m_hWnd, text.GetBufferSetLength(n), n + 1);
  text.ReleaseBuffer();
}

int CWnd::GetWindowTextLength() const { return ::ce::GetWindowTextLengthW(m_hWnd); }
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::ce::GetDlgItem(m_hWnd, id)); }
int CWnd::GetDlgCtrlID() const { return ::ce::GetDlgCtrlID(m_hWnd); }
void CWnd::SetDlgItemText(int id, const WCHAR* text) { ::ce::SetDlgItemTextW(m_hWnd, id, text); }
CWnd* CWnd::GetParent() const { return FromHandle(::ce::GetParent(m_hWnd)); }
DWORD CWnd::GetStyle() const { return static_cast<DWORD>(::ce::GetWindowLongW(m_hWnd, GWL_STYLE)); }
DWORD CWnd::GetExStyle() const { return static_cast<DWORD>(::ce::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

HICON CWnd::GetIcon(BOOL bigIcon) const {
  return reinterpret_cast<HICON>(::ce::SendMessageW(m_hWnd, WM_GETICON, bigIcon ? ICON_BIG : ICON_SMALL, 0));
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc) { return ::ce::SetTimer(m_hWnd, id, elapseMs, proc); }
BOOL CWnd::KillTimer(UINT_PTR id) { return ::ce::KillTimer(m_hWnd, id); }
void CWnd::Invalidate(BOOL erase) { ::ce::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::InvalidateRect(const RECT* rect, BOOL erase) { ::ce::InvalidateRect(m_hWnd, rect, erase); }
void CWnd::UpdateWindow() { ::ce::UpdateWindow(m_hWnd); }
void CWnd::GetWindowRect(LPRECT rect) const { ::ce::GetWindowRect(m_hWnd, rect); }

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  ::ce::MoveWindow(m_hWnd, x, y, width, height, repaint);
}

void CWnd::CenterWindow(CWnd* alternateOwner) {
  HWND around = alternateOwner ? alternateOwner->m_hWnd : ::ce::GetParent(m_hWnd);
  if (!around) around = ::ce::GetDesktopWindow();
  RECT outer{}, self{};
  ::ce::GetWindowRect(around, &outer);
  ::ce::GetWindowRect(m_hWnd, &self);
  int width = self.right - self.left, height = self.bottom - self.top;
  // Halves the spare width: a window 100 wide in an area from 0 to 240 starts at 70. A window
  // wider than the area hangs over equally on both sides.
  int x = outer.left + (outer.right - outer.left - width) / 2;
  int y = outer.top + (outer.bottom - outer.top - height) / 2;
  ::ce::MoveWindow(m_hWnd, x, y, width, height, TRUE);
}

LRESULT CWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) { return ::ce::SendMessageW(m_hWnd, msg, wParam, lParam); }
BOOL CWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) { return ::ce::PostMessageW(m_hWnd, msg, wParam, lParam); }

BOOL CWnd::DestroyWindow() {
  HWND h = m_hWnd;
  if (!h) return FALSE;
  BOOL result = ::ce::DestroyWindow(h);
  if (m_hWnd == h) Detach();  // not subclassed: WM_NCDESTROY did not reach this object
  return result;
}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  // TRUE moves data from the controls to the members, FALSE the other way. DoDataExchange hands
  // this object to the DDX_ functions, which read the direction from it.
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // `result` counts only when OnWndMsg returns TRUE; otherwise the default procedure's answer
  // replaces it.
  if (!OnWndMsg(msg, wParam, lParam, &result)) result = DefWindowProc(msg, wParam, lParam);
  return result;
}

LRESULT CWnd::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  // The procedure found by SubclassWindow still does the control's own work, such as painting a
  // progress bar.
  if (m_pfnSuper) return ::ce::CallWindowProcW(m_pfnSuper, m_hWnd, msg, wParam, lParam);
  return ::ce::DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

const MSG* CWnd::GetCurrentMessage() { return &tCurrentMessage; }

BOOL CWnd::OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  switch (msg) {
    case WM_TIMER: OnTimer(static_cast<UINT_PTR>(wParam)); return TRUE;
    // OnCommand itself decides: FALSE passes the command on to DefWindowProc, TRUE ends it with
    // result 0.
    case WM_COMMAND: return OnCommand(wParam, lParam);
    case WM_CLOSE: OnClose(); return TRUE;
    case WM_PAINT: OnPaint(); return TRUE;
    case WM_DESTROY: OnDestroy(); return TRUE;
    case WM_NCDESTROY: OnNcDestroy(); return TRUE;
    default: return FALSE;
  }
}

void CWnd::OnTimer(UINT_PTR) { Default(); }
BOOL CWnd::OnCommand(WPARAM, LPARAM) { return FALSE; }
void CWnd::OnClose() { Default(); }
void CWnd::OnPaint() { Default(); }
void CWnd::OnDestroy() { Default(); }

void CWnd::OnNcDestroy() {
  // The main window's end ends the thread's message loop.
  CWinThread* thread = AfxGetThread();
  // Only the current thread's own main window ends the loop; other windows just unbind.
  if (thread && thread->m_pMainWnd == this) {
    AfxPostQuitMessage(0);
    thread->m_pMainWnd = nullptr;
  }
  // Both pointers are cleared, or AfxGetMainWnd would go on returning an object whose window is
  // gone.
  if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
  // Must precede Detach and the reset of m_pfnSuper, since it needs both the handle and the
  // earlier procedure.
  Default();
  Detach();
  m_pfnSuper = nullptr;
  // Comes last because an override may delete the object; no member may be touched here
  // afterwards.
  PostNcDestroy();
}

LRESULT CWnd::Default() {
  // Uses the message as it arrived, so a handler that changes its arguments does not change what
  // the default procedure sees.
  const MSG* m = GetCurrentMessage();
  return DefWindowProc(m->message, m->wParam, m->lParam);
}

LRESULT AfxCallWndProc(CWnd* wnd, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A handler may send another message and re-enter this function. Restoring the saved one lets
  // the outer handler's Default() see its own message again.
  MSG saved = tCurrentMessage;
  tCurrentMessage = MSG{hwnd, msg, wParam, lParam, 0, {0, 0}};
  LRESULT result = 0;
  try {
    result = wnd->WindowProc(msg, wParam, lParam);
  } catch (CException* e) {
    CWinThread* thread = AfxGetThread();
    // Turns the exception into a message result here, before it can unwind through the system's
    // window code. For WM_CREATE the result is -1; without a thread object it is 0 and nothing is
    // reported.
    result = thread ? thread->ProcessWndProcException(e, &tCurrentMessage) : 0;
    e->Delete();
  }
  tCurrentMessage = saved;
  return result;
}

LRESULT AfxWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
  // Reached, for example, after Detach, which removes the object from the map but leaves this
  // procedure on the window.
  if (!wnd) return ::ce::DefWindowProcW(hwnd, msg, wParam, lParam);
  return AfxCallWndProc(wnd, hwnd, msg, wParam, lParam);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // A control already bound is left alone, so repeated UpdateData calls, in either direction,
  // subclass it only once.
  if (control.m_hWnd || !dx || !dx->m_pDlgWnd) return;
  HWND h = ::ce::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (h) control.SubclassWindow(h);
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  if (!dx || !dx->m_pDlgWnd) return;
  HWND h = ::ce::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  // A missing control leaves `value` as it was.
  if (!h) return;
  if (dx->m_bSaveAndValidate) {
    int n = ::ce::GetWindowTextLengthW(h);
    ::ce::GetWindowTextW(h, value.GetBufferSetLength(n), n + 1);
    value.ReleaseBuffer();
  } else {
    ::ce::SetWindowTextW(h, value);
  }
}

}  // namespace ce
