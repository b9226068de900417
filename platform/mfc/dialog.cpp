// mfc/dialog.cpp - CDialog and its modal loop.
#include "afxwin.h"

namespace ce {

namespace {

// The dialog object whose window CreateDialogParamW is making on this thread:
// AfxDlgProc binds it on WM_INITDIALOG, the first message it handles.
thread_local CDialog* tDialogInCreation = nullptr;

struct CreationScope {
  explicit CreationScope(CDialog* d) : saved(tDialogInCreation) { tDialogInCreation = d; }
  ~CreationScope() { tDialogInCreation = saved; }
  CDialog* saved;  // an outer creation (a dialog made inside OnInitDialog)
};

// MFC's walk: each bound window from the message's target up to the top
// may take the message first.
BOOL PreTranslate(MSG* msg) {
  for (HWND h = msg->hwnd; h; h = ::ce::GetParent(h))
    if (CWnd* w = CWnd::FromHandlePermanent(h); w && w->PreTranslateMessage(msg)) return TRUE;
  return FALSE;
}

}  // namespace

INT_PTR AfxDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_INITDIALOG) return FALSE;  // everything else arrives through AfxWndProc
  CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
  if (!wnd && tDialogInCreation) {
    tDialogInCreation->SubclassWindow(hwnd);
    wnd = tDialogInCreation;
    tDialogInCreation = nullptr;
  }
  if (!wnd) return TRUE;
  return static_cast<INT_PTR>(AfxCallWndProc(wnd, hwnd, WM_INITDIALOG, wParam, lParam));
}

CDialog::CDialog() = default;

CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_nIDHelp(templateId), m_lpszTemplateName(MAKEINTRESOURCE(static_cast<WORD>(templateId))), m_pParentWnd(parent) {}

CDialog::CDialog(const WCHAR* templateName, CWnd* parent)
    : m_lpszTemplateName(templateName), m_pParentWnd(parent) {}

CDialog::~CDialog() {
  if (m_hWnd) DestroyWindow();
}

INT_PTR CDialog::DoModal() {
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  if (!parent) {  // the application's main window owns it, when that is another window
    CWnd* main = AfxGetMainWnd();
    if (main && main != this) parent = main->m_hWnd;
  }
  m_nModalResult = -1;
  m_bContinueModal = TRUE;
  HWND hwnd;
  {
    CreationScope scope(this);
    hwnd = ::ce::CreateDialogParamW(AfxGetResourceHandle(), m_lpszTemplateName, parent, &AfxDlgProc, 0);
  }
  if (!hwnd || !m_hWnd) {
    m_bContinueModal = FALSE;
    if (hwnd) ::ce::DestroyWindow(hwnd);
    return -1;
  }
  if (m_bContinueModal) RunModalLoop();
  if (m_hWnd) {
    ::ce::ShowWindow(m_hWnd, SW_HIDE);
    DestroyWindow();
  }
  return m_nModalResult;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  m_nIDHelp = templateId;
  m_lpszTemplateName = MAKEINTRESOURCE(static_cast<WORD>(templateId));
  m_pParentWnd = parent;
  HWND hwnd;
  {
    CreationScope scope(this);
    hwnd = ::ce::CreateDialogParamW(AfxGetResourceHandle(), m_lpszTemplateName,
                                    parent ? parent->m_hWnd : nullptr, &AfxDlgProc, 0);
  }
  return hwnd && m_hWnd == hwnd ? TRUE : FALSE;
}

void CDialog::EndModalLoop(int result) {
  m_nModalResult = result;
  if (m_bContinueModal) {
    m_bContinueModal = FALSE;
    PostMessage(WM_NULL);
  }
}

void CDialog::EndDialog(int result) {
  EndModalLoop(result);
  if (m_hWnd) ::ce::EndDialog(m_hWnd, result);
}

int CDialog::RunModalLoop() {
  bool idle = true;
  // A dialog hidden when its loop begins is shown when the loop first goes
  // idle. One visible then is never shown again by the loop: hidden by a
  // handler that ran first (a timer already due), it stays hidden.
  bool showPending = m_hWnd && !(GetStyle() & WS_VISIBLE);
  MSG msg{};
  for (;;) {
    while (idle && !::ce::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (showPending && m_hWnd && !(GetStyle() & WS_VISIBLE)) {
        ShowWindow(SW_SHOWNORMAL);
        UpdateWindow();
      }
      showPending = false;
      AfxDeleteTempMaps();
      idle = false;
    }
    do {
      if (!::ce::GetMessageW(&msg, nullptr, 0, 0)) {
        AfxPostQuitMessage(static_cast<int>(msg.wParam));  // for the outer loop
        return -1;
      }
      if (!PreTranslate(&msg)) {
        ::ce::TranslateMessage(&msg);
        ::ce::DispatchMessageW(&msg);
      }
      if (!ContinueModal() || !m_hWnd) return m_nModalResult;
    } while (::ce::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    idle = true;
  }
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

BOOL CDialog::PreTranslateMessage(MSG* msg) { return m_hWnd ? ::ce::IsDialogMessageW(m_hWnd, msg) : FALSE; }

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (msg == WM_INITDIALOG) {
    *result = OnInitDialog();
    return TRUE;
  }
  return CWnd::OnWndMsg(msg, wParam, lParam, result);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == 0) {  // a button click or a menu command
    switch (LOWORD(wParam)) {
      case IDOK: OnOK(); return TRUE;
      case IDCANCEL: OnCancel(); return TRUE;
    }
  }
  return CWnd::OnCommand(wParam, lParam);
}

}  // namespace ce
