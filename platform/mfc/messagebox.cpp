// mfc/messagebox.cpp - AfxMessageBox, CWinApp::DoMessageBox, CWnd::MessageBox.
#include "afxwin.h"

namespace ce {

namespace {

// The class library's box for `app` (or for no application at all).
int ShowAppMessageBox(CWinApp* app, const WCHAR* prompt, UINT type) {
  if ((type & MB_ICONMASK) == 0) {
    switch (type & MB_TYPEMASK) {
      case MB_OK:
      case MB_OKCANCEL: type |= MB_ICONEXCLAMATION; break;
      case MB_YESNO:
      case MB_YESNOCANCEL: type |= MB_ICONQUESTION; break;
      default: break;  // the rarely used sets get no icon
    }
  }
  CWnd* main = AfxGetMainWnd();
  HWND owner = main ? main->GetSafeHwnd() : nullptr;
  const WCHAR* caption = app && app->m_pszAppName ? app->m_pszAppName : AfxGetAppName();
  return ::ce::MessageBoxW(owner, prompt, caption, type);
}

}  // namespace

int CWinApp::DoMessageBox(const WCHAR* prompt, UINT type, UINT) { return ShowAppMessageBox(this, prompt, type); }

int AfxMessageBox(const WCHAR* text, UINT type, UINT helpId) {
  CWinApp* app = AfxGetApp();
  return app ? app->DoMessageBox(text, type, helpId) : ShowAppMessageBox(nullptr, text, type);
}

int CWnd::MessageBox(const WCHAR* text, const WCHAR* caption, UINT type) {
  return ::ce::MessageBoxW(GetSafeHwnd(), text, caption ? caption : AfxGetAppName(), type);
}

}  // namespace ce
