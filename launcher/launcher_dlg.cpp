// launcher_dlg.cpp - the dialog and the pass that its first tick runs.
#include "launcher_dlg.h"

#include <cstring>

#include "ce/debug.h"
#include "oslib.h"
#include "storage_card.h"

using namespace ce;

CLauncherDlg::CLauncherDlg(CWnd* pParent) : CDialog(IDD_QZ_LAUNCHER_DIALOG, pParent) {
  m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

CLauncherDlg::~CLauncherDlg() {}

BEGIN_MESSAGE_MAP(CLauncherDlg, CDialog)
  ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CLauncherDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  // The results are not looked at: a platform that cannot be identified
  // only makes the logo update refuse later. OSLib_Init repeats the
  // detection, so its log lines appear twice.
  OSLib_GetPlatform();
  OSLib_Init();

  SetTimer(LAUNCHER_TIMER_ID, LAUNCHER_TIMER_PERIOD, NULL);
  return TRUE;
}

void CLauncherDlg::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == LAUNCHER_TIMER_ID) {
    // Once per process: the timer stops before anything else happens.
    KillTimer(LAUNCHER_TIMER_ID);

    WCHAR root[MAX_PATH];
    memset(root, 0, sizeof(root));
    GetStorageCardRoot(root);

    // The boot logo is the first card file the pass looks for.
    WCHAR path[MAX_PATH];
    BuildCardPath(path, root, PATH_LOGO_BMP);
    NKDbgPrintfW(TEXT("logo path:%s\r\n"), path);

    ShowWindow(SW_HIDE);
  }
  CDialog::OnTimer(nIDEvent);
}
