// posix/window_dialog.cpp - dialogs from the resource script's templates.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include "ce/errors.h"
#include "ce/text.h"
#include "core/resource_script.h"
#include "core/trace.h"
#include "posix/window_api.h"
#include "posix/window_table.h"

namespace ce::host {

// Builds dialogs from templates and handles their messages until they end. CreateDialogParamW
// makes the hidden dialog and then its controls, reports them, sends WM_INITDIALOG and shows the
// dialog last. The class procedure offers each message to the dialog's own procedure first and
// applies the defaults only if that declines. EndDialog does not destroy the window: it stores the
// result in the record, marks it ended and wakes the owning loop.
LRESULT DialogClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  DLGPROC proc = nullptr;
  {
    std::lock_guard g(TableLock());
    if (Window* w = FindWindowLocked(hwnd)) {
      proc = w->dlgProc;
      // Cleared for each message, so a procedure that sets no DWLP_MSGRESULT does not return the
      // value left by an earlier one.
      w->msgResult = 0;
    }
  }
  if (proc) {
    INT_PTR handled = proc(hwnd, msg, wParam, lParam);
    if (handled) {
      if (msg == WM_INITDIALOG) return handled;  // TRUE: the system sets the focus
      std::lock_guard g(TableLock());
      // The procedure's return value only says that it handled the message; the answer is what it
      // stored in DWLP_MSGRESULT. The window is looked up again because the procedure may have
      // destroyed it.
      Window* w = FindWindowLocked(hwnd);
      return w ? w->msgResult : 0;
    }
  }
  switch (msg) {
    case WM_CLOSE:  // the caption's close box is Cancel
      SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
      return 0;
    case WM_INITDIALOG:
      return TRUE;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace ce::host

namespace ce {

HWND CreateDialogParamW(HINSTANCE, LPCWSTR templateName, HWND parent, DLGPROC dlgProc,
                        LPARAM param) {
  std::shared_ptr<const host::DialogTemplate> tpl = host::FindDialogTemplate(templateName);
  std::string shown = !templateName ? std::string("(null)")
                      : IS_INTRESOURCE(templateName)
                          ? std::to_string(reinterpret_cast<ULONG_PTR>(templateName))
                          : ToUtf8(templateName);
  if (!tpl) {
    host::Trace("dialog " + shown + ": no such dialog template");
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }

  RECT origin{0, 0, 0, 0};
  // If the parent's rectangle cannot be read, the origin stays at 0,0 and the template's position
  // counts from the screen corner.
  if (parent) GetWindowRect(parent, &origin);
  host::CreateParams dp;
  dp.className = host::kDialogClass;
  dp.text = tpl->caption;
  dp.style = tpl->style & ~WS_VISIBLE;  // shown after WM_INITDIALOG
  dp.exStyle = tpl->exStyle;
  dp.parent = parent;
  dp.units = RECT{tpl->x, tpl->y, tpl->x + tpl->cx, tpl->y + tpl->cy};
  dp.rect = host::UnitsToPixels(dp.units, origin);
  dp.isDialog = true;
  dp.dialogName = FromUtf8(tpl->name.Describe());
  dp.dlgProc = dlgProc;
  // Created without a report: the events follow once all controls exist, the dialog's before those
  // of its controls.
  HWND dlg = host::CreateWindowRecord(dp, false);
  if (!dlg) return nullptr;

  std::vector<HWND> controls;
  for (const host::DialogControl& c : tpl->controls) {
    host::CreateParams cp;
    cp.className = c.className;
    cp.text = c.text;
    cp.style = c.style;
    cp.exStyle = c.exStyle;
    cp.parent = dlg;
    cp.id = c.id;
    cp.units = RECT{c.x, c.y, c.x + c.cx, c.y + c.cy};
    // Based on the dialog's pixel rectangle, so control rectangles are in the same coordinates as
    // the dialog's own.
    cp.rect = host::UnitsToPixels(cp.units, dp.rect);
    HWND h = host::CreateWindowRecord(cp, false);
    if (!h) {
      // Saved first, because tracing and destroying the half-built dialog may overwrite the last
      // error.
      DWORD error = GetLastError();
      host::Trace("dialog " + shown + ": control " + std::to_string(c.id) + " (" + tpl->file + ":" +
                  std::to_string(c.line) + ") of class \"" + ToUtf8(c.className) + "\" cannot be created");
      host::DestroyWindowRecord(dlg, false);
      SetLastError(error);
      return nullptr;
    }
    controls.push_back(h);
  }
  host::Report(host::WindowEvent::kCreated, dlg);
  for (HWND h : controls) host::Report(host::WindowEvent::kCreated, h);

  // WM_INITDIALOG's wParam: the control that gets the focus first.
  HWND focus = controls.empty() ? nullptr : controls.front();
  // The first control with WS_TABSTOP gets the focus; without one it is the first control, and for
  // an empty dialog null.
  for (HWND h : controls)
    if (GetWindowLongW(h, GWL_STYLE) & static_cast<LONG>(WS_TABSTOP)) {
      focus = h;
      break;
    }
  SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), param);
  if (!IsWindow(dlg)) return nullptr;  // destroyed while initialising

  bool ended;
  {
    std::lock_guard g(host::TableLock());
    host::Window* w = host::FindWindowLocked(dlg);
    // EndDialog may have been called from WM_INITDIALOG. The window then still exists and its
    // handle is returned, but it must not appear on the screen.
    ended = w && w->ended;
  }
  // Reads the template's style, since WS_VISIBLE was removed from the style the dialog was created
  // with.
  if ((tpl->style & WS_VISIBLE) && !ended) ShowWindow(dlg, SW_SHOW);
  return dlg;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  bool already;
  {
    std::lock_guard g(host::TableLock());
    host::Window* w = host::FindWindowLocked(dialog);
    if (!w || !w->isDialog) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    already = w->ended;
    w->ended = true;
    w->endResult = result;
  }
  // Comes after the result is stored, because MakeEvent copies it from the record. A second
  // EndDialog replaces the result but reports no second event.
  if (!already) host::Report(host::WindowEvent::kEnded, dialog);
  PostMessageW(dialog, WM_NULL, 0, 0);  // wakes the loop that owns the dialog
  return TRUE;
}

LRESULT DefDlgProcW(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  return host::DialogClassProc(dialog, msg, wParam, lParam);
}

// Returns TRUE when the message has been dealt with and the caller should not dispatch it.
// Messages for the dialog itself and for windows below it, found by climbing the parents, are
// considered.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
  if (!dialog || !msg) return FALSE;
  bool ours = false;
  for (HWND h = msg->hwnd; h; h = GetParent(h))
    if (h == dialog) {
      ours = true;
      break;
    }
  if (!ours) return FALSE;
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
    int command = msg->wParam == VK_RETURN ? IDOK : IDCANCEL;
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(command), 0), 0);
    return TRUE;
  }
  // The character that belongs to an Enter or Escape key press is swallowed, so the key does not
  // also reach the control as text.
  if (msg->message == WM_CHAR && (msg->wParam == '\r' || msg->wParam == 0x1B)) return TRUE;
  return FALSE;
}

}  // namespace ce
