// win32/window_watch.cpp - what a person sees of the layer's windows, for
// run/ui.log.
//
// Each watched window has our procedure directly above its class's: a
// program that subclasses it later (the class library does, for a dialog
// and its bound controls) passes what it does not handle down through it.
// After Windows has handled a message, the procedure reports what changed:
// WM_SETTEXT the text; any message the window's own visibility (ShowWindow,
// EndDialog's hiding, a style change all end here); a progress bar's
// messages its range and position, read back from the bar itself, so a
// message that changes neither adds no line; WM_NCDESTROY the end (a
// control's end only when it goes on its own, not with its dialog). As on
// the host, a window that is destroyed is not also reported hidden.
//
// May contain: Windows and MSVCRT calls. What both backends do alike belongs in core/.
#include <map>
#include <mutex>
#include <vector>

#include "ce/errors.h"
#include "ce/text.h"
#include "core/image.h"
#include "core/window_events.h"
#include "win32/image_tag.h"
#include "win32/window_native.h"

#include <commctrl.h>

namespace ce::win32 {

namespace {

using host::WindowEvent;

struct Watched {
  ::WNDPROC previous = nullptr;  // the procedure under ours
  ::HWND top = nullptr;          // its top-level window (itself for a top-level one)
  bool dialog = false;           // a dialog made from a template
  std::u16string name;           // the dialog's template name, or the first title
  bool visible = false;          // own visibility, as last reported
  bool progress = false;         // a progress bar
  int rangeLow = 0;              // a progress bar's range and position, as last reported
  int rangeHigh = 100;
  int position = 0;
  bool ended = false;            // EndDialog was called
  INT_PTR endResult = 0;         // its result
  bool destroying = false;       // being destroyed: its hiding and its controls' ends are not reported
};

std::mutex& Lock() {
  static std::mutex* m = new std::mutex;  // windows may go during exit
  return *m;
}

std::map<::HWND, Watched>& Table() {
  static auto* t = new std::map<::HWND, Watched>;  // guarded by Lock()
  return *t;
}

Watched* Find(::HWND h) {
  auto it = Table().find(h);
  return it == Table().end() ? nullptr : &it->second;
}

::HWND TopOf(::HWND h) {
  ::HWND top = h;
  while (::GetWindowLongW(top, GWL_STYLE) & WS_CHILD) {
    ::HWND parent = ::GetParent(top);
    if (!parent) break;
    top = parent;
  }
  return top;
}

std::u16string TextOf(::HWND h) {
  // Read without sending WM_GETTEXT: events are made inside other messages
  // (WM_NCDESTROY among them) and on other threads.
  std::vector<wchar_t> buffer(256);
  for (;;) {
    int n = ::InternalGetWindowText(h, buffer.data(), static_cast<int>(buffer.size()));
    if (n < static_cast<int>(buffer.size()) - 1 || buffer.size() >= 65536) return std::u16string(Unit(buffer.data()), n);
    buffer.resize(buffer.size() * 4);
  }
}

std::u16string ClassOf(::HWND h) {
  wchar_t name[256];
  int n = ::GetClassNameW(h, name, 256);
  return std::u16string(Unit(name), n > 0 ? n : 0);
}

bool IsProgressChange(UINT msg) {
  return msg == PBM_SETRANGE || msg == PBM_SETPOS || msg == PBM_DELTAPOS || msg == PBM_STEPIT ||
         msg == PBM_SETRANGE32;
}

// Reads the bar through `proc` (its own class procedure, so nothing above
// ours sees these reads) and reports what changed since the last report.
void SyncProgress(::HWND h, ::WNDPROC proc) {
  ::PBRANGE range{0, 0};
  ::CallWindowProcW(proc, h, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  const int position = static_cast<int>(::CallWindowProcW(proc, h, PBM_GETPOS, 0, 0));
  bool rangeChanged, positionChanged;
  {
    std::lock_guard g(Lock());
    Watched* w = Find(h);
    if (!w) return;
    rangeChanged = range.iLow != w->rangeLow || range.iHigh != w->rangeHigh;
    positionChanged = position != w->position;
    w->rangeLow = range.iLow;
    w->rangeHigh = range.iHigh;
    w->position = position;
  }
  if (rangeChanged) Report(WindowEvent::kRange, h);
  if (positionChanged) Report(WindowEvent::kPosition, h);
}

LRESULT Destroyed(::HWND h, ::WNDPROC previous, WPARAM wParam, LPARAM lParam) {
  std::optional<WindowEvent> e = MakeEvent(WindowEvent::kDestroyed, h);
  bool report = false;
  {
    std::lock_guard g(Lock());
    if (Watched* w = Find(h)) {
      const Watched* top = w->top == h ? nullptr : Find(w->top);
      report = w->top == h || !top || !top->destroying;
      Table().erase(h);
    }
  }
  LRESULT result = ::CallWindowProcW(previous, h, WM_NCDESTROY, wParam, lParam);
  if (e && report) host::ReportWindowEvent(*e);
  return result;
}

LRESULT CALLBACK WatchProc(::HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  ::WNDPROC previous = nullptr;
  bool progress = false;
  {
    std::lock_guard g(Lock());
    if (Watched* w = Find(h)) {
      previous = w->previous;
      progress = w->progress;
      if (msg == WM_DESTROY) w->destroying = true;
    }
  }
  if (!previous) return ::DefWindowProcW(h, msg, wParam, lParam);
  if (msg == WM_NCDESTROY) return Destroyed(h, previous, wParam, lParam);
  LRESULT result = ::CallWindowProcW(previous, h, msg, wParam, lParam);
  if (msg == WM_SETTEXT && result) Report(WindowEvent::kText, h);
  if (progress && IsProgressChange(msg)) SyncProgress(h, previous);
  SyncVisibility(h);
  return result;
}

}  // namespace

::HANDLE UnitTagValue() {
  std::uintptr_t tag = 0;
  try {
    tag = ImageTag();
  } catch (const host::ImageError&) {
    // No image: such a process shares the tag 0 with its kind.
  }
  return reinterpret_cast<::HANDLE>((tag << 1) | 1);
}

void Watch(::HWND h, const WatchStart& start) {
  Watched w;
  w.dialog = start.dialog;
  w.name = start.name;
  w.top = TopOf(h);
  const LONG style = ::GetWindowLongW(h, GWL_STYLE);
  w.visible = (style & WS_VISIBLE) != 0;
  w.progress = ::lstrcmpiW(Wide(ClassOf(h).c_str()), PROGRESS_CLASSW) == 0;
  if (w.progress) {
    ::PBRANGE range{0, 0};
    ::SendMessageW(h, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    w.rangeLow = range.iLow;
    w.rangeHigh = range.iHigh;
    w.position = static_cast<int>(::SendMessageW(h, PBM_GETPOS, 0, 0));
  }
  w.previous = reinterpret_cast<::WNDPROC>(::GetWindowLongPtrW(h, GWLP_WNDPROC));
  {
    std::lock_guard g(Lock());
    Table()[h] = w;
  }
  // Nothing reaches the window between these two calls: the procedure
  // changes on this thread, and other threads' messages wait for it to ask.
  ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WatchProc));
  if (!(style & WS_CHILD)) ::SetPropW(h, kUnitProperty, UnitTagValue());
}

void WatchDialog(::HWND dialog, const std::u16string& name) {
  Watch(dialog, WatchStart{true, name});
  // The dialog manager makes the controls in template order, each below
  // the last: the order of the children is the template's.
  std::vector<::HWND> controls;
  for (::HWND c = ::GetWindow(dialog, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) controls.push_back(c);
  for (::HWND c : controls) Watch(c, WatchStart{});
  Report(WindowEvent::kCreated, dialog);
  for (::HWND c : controls) Report(WindowEvent::kCreated, c);
}

bool MarkEnded(::HWND dialog, INT_PTR result) {
  std::lock_guard g(Lock());
  Watched* w = Find(dialog);
  if (!w || !w->dialog || w->ended) return false;
  w->ended = true;
  w->endResult = result;
  return true;
}

void MarkDestroying(::HWND h, bool destroying) {
  std::lock_guard g(Lock());
  if (Watched* w = Find(h)) w->destroying = destroying;
}

void SyncVisibility(::HWND h) {
  const bool now = (::GetWindowLongW(h, GWL_STYLE) & WS_VISIBLE) != 0;
  bool quiet;
  {
    std::lock_guard g(Lock());
    Watched* w = Find(h);
    if (!w || w->visible == now) return;
    w->visible = now;
    quiet = w->destroying;  // Windows hides a window it destroys: not a change a person sees
  }
  if (quiet) return;
  Report(now ? WindowEvent::kShown : WindowEvent::kHidden, h);
}

std::optional<WindowEvent> MakeEvent(WindowEvent::Kind kind, ::HWND h) {
  if (!::IsWindow(h)) return std::nullopt;
  const ::HWND top = TopOf(h);
  const DWORD style = static_cast<DWORD>(::GetWindowLongW(h, GWL_STYLE));
  WindowEvent e{};
  e.kind = kind;
  e.hwnd = Ours(h);
  e.top = Ours(top);
  e.control = top != h;
  e.controlId = e.control ? ::GetDlgCtrlID(h) : 0;
  e.className = ClassOf(h);
  e.style = style;
  e.text = TextOf(h);
  e.visible = (style & WS_VISIBLE) != 0;
  e.rangeLow = 0;
  e.rangeHigh = 100;
  std::u16string topText = e.control ? TextOf(top) : e.text;
  std::lock_guard g(Lock());
  const Watched* t = Find(top);
  e.dialog = t && t->dialog;
  e.topName = t ? t->name : topText;
  if (const Watched* w = Find(h)) {
    e.result = w->endResult;
    e.rangeLow = w->rangeLow;
    e.rangeHigh = w->rangeHigh;
    e.position = w->position;
  }
  return e;
}

void Report(WindowEvent::Kind kind, ::HWND h) {
  if (std::optional<WindowEvent> e = MakeEvent(kind, h)) host::ReportWindowEvent(*e);
}

}  // namespace ce::win32
