// win32/window_dialog.cpp - dialogs from the program's own dialog templates
// (windres), through Windows' dialog manager.
//
// Windows calls a dialog procedure of ours, which hands every message to
// the program's. On WM_INITDIALOG, before the program sees it, the dialog
// and its controls are watched (win32/window_watch.cpp) and their creation
// goes to run/ui.log: the dialog's line, then one per control in template
// order, as on the host.
//
// May contain: Windows and MSVCRT calls. What both backends do alike belongs in core/.
#include <map>
#include <mutex>
#include <string>

#include "ce/errors.h"
#include "ce/text.h"
#include "ce/window.h"
#include "core/trace.h"
#include "win32/window_native.h"

namespace ce {

namespace {

// What the dialog procedure needs until WM_INITDIALOG has bound it.
struct DialogStart {
  DLGPROC proc;        // the program's dialog procedure
  LPARAM param;        // its WM_INITDIALOG parameter
  std::u16string name; // the template's name, for ui.log
};

// The dialog being made on this thread (messages before WM_INITDIALOG,
// such as WM_SETFONT, reach the program's procedure through it).
thread_local DialogStart* tStarting = nullptr;

struct StartScope {
  explicit StartScope(DialogStart* s) : saved(tStarting) { tStarting = s; }
  ~StartScope() { tStarting = saved; }
  DialogStart* saved;  // an outer dialog in the making (one made inside WM_INITDIALOG)
};

std::mutex& ProcLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::map<::HWND, DLGPROC>& Procs() {
  static auto* p = new std::map<::HWND, DLGPROC>;  // the program's procedures, by dialog
  return *p;
}

INT_PTR CALLBACK DialogEntry(::HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  DLGPROC proc = nullptr;
  if (msg == WM_INITDIALOG) {
    const auto* start = reinterpret_cast<const DialogStart*>(lParam);
    proc = start->proc;
    lParam = start->param;
    {
      std::lock_guard g(ProcLock());
      Procs()[h] = proc;
    }
    win32::WatchDialog(h, start->name);
  } else {
    {
      std::lock_guard g(ProcLock());
      auto it = Procs().find(h);
      if (it != Procs().end()) proc = it->second;
    }
    if (!proc && tStarting) proc = tStarting->proc;
  }
  INT_PTR result = proc ? proc(win32::Ours(h), msg, wParam, lParam) : FALSE;
  if (msg == WM_NCDESTROY) {
    std::lock_guard g(ProcLock());
    Procs().erase(h);
  }
  return result;
}

// "102" for MAKEINTRESOURCE(102), a text name in upper case (as the
// resource compiler keeps it).
std::u16string TemplateName(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) return FromUtf8(std::to_string(reinterpret_cast<ULONG_PTR>(name)));
  std::u16string upper = name;
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return upper;
}

}  // namespace

HWND CreateDialogParamW(HINSTANCE, LPCWSTR templateName, HWND parent, DLGPROC dlgProc,
                        LPARAM param) {
  if (!templateName) {
    host::Trace("dialog (null): no such dialog template");
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  win32::EnsureCommonControls();
  DialogStart start{dlgProc, param, TemplateName(templateName)};
  ::HWND h;
  {
    StartScope scope(&start);
    h = ::CreateDialogParamW(win32::Module(), win32::Wide(templateName), win32::Native(parent), &DialogEntry,
                             reinterpret_cast<LPARAM>(&start));
  }
  if (h) return win32::Ours(h);
  const DWORD error = static_cast<DWORD>(::GetLastError());
  const std::string shown = ToUtf8(start.name);
  if (error == ERROR_RESOURCE_NAME_NOT_FOUND || error == ERROR_RESOURCE_TYPE_NOT_FOUND ||
      error == ERROR_RESOURCE_DATA_NOT_FOUND) {
    host::Trace("dialog " + shown + ": no such dialog template");
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  } else {
    host::Trace("dialog " + shown + ": cannot be created (error " + std::to_string(error) + ")");
    win32::KeepLastError(ERROR_CANNOT_FIND_WND_CLASS);
  }
  return nullptr;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  ::HWND h = win32::Native(dialog);
  if (!::IsWindow(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Reported before Windows hides the dialog: "ended" comes before "hidden".
  if (win32::MarkEnded(h, result)) win32::Report(host::WindowEvent::kEnded, h);
  if (::EndDialog(h, result)) return TRUE;
  win32::KeepLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

LRESULT DefDlgProcW(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::DefDlgProcW(win32::Native(dialog), msg, wParam, lParam);
}

BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
  if (!dialog || !msg) return FALSE;
  ::MSG m = win32::ToNative(*msg);
  return ::IsDialogMessageW(win32::Native(dialog), &m) ? TRUE : FALSE;
}

}  // namespace ce
