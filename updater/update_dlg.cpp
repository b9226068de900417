// update_dlg.cpp - the progress dialog: card folder and paths, the shell's
// close request, the worker thread and the progress timer.
#include "update_dlg.h"

#include <cstring>

#include "ce/process.h"
#include "storage_folder.h"
#include "updater/update_run.h"
#include "updater/update_state.h"

using namespace ce;

CUpdateDlg::CUpdateDlg(CWnd* pParent) : CDialog(IDD_INSTAR_DIALOG, pParent) {
  m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

void CUpdateDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PROGRESS1, m_progress);
}

BEGIN_MESSAGE_MAP(CUpdateDlg, CDialog)
  ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CUpdateDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  // Everything the worker reads is in place before it starts. The lookup's
  // result does not matter: a failed one leaves "Storage Card".
  memset(gUpdate.cardFolder, 0, sizeof(gUpdate.cardFolder));
  GetStorageCardFolder(gUpdate.cardFolder);

  // The package and the marker file lie beside this program.
  WCHAR program[MAX_PATH];
  memset(program, 0, sizeof(program));
  GetModuleFileNameW(NULL, program, MAX_PATH);
  SetPathsFromProgram(program);

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  CenterWindow(CWnd::FromHandle(GetDesktopWindow()));

  // The shell's programs may be among the files replaced: ask it to close
  // its window first, and tell the user when it did not. The update goes
  // on either way.
  HWND shell = FindWindowW(NULL, SHELL_WINDOW_TITLE);
  if (shell != NULL) ::SendMessageW(shell, WM_SHELL_CLOSE_REQUEST, 0, 0);
  Sleep(SHELL_CLOSE_WAIT);
  if (FindWindowW(NULL, SHELL_WINDOW_TITLE) != NULL)
    AfxMessageBox(TEXT("Error: The Lanucher Window can't exit !"), MB_OK);
  Sleep(WORKER_START_PAUSE);

  AfxBeginThread(UpdateThreadProc, m_hWnd, THREAD_PRIORITY_NORMAL, 0, 0, NULL);
  SetTimer(UPDATER_TIMER_ID, UPDATER_TIMER_PERIOD, NULL);
  return TRUE;
}

// Every 100 ms for the life of the dialog. The worker alone writes the two
// values; a reading one step behind is caught up on the next tick.
void CUpdateDlg::OnTimer(UINT_PTR nIDEvent) {
  LONG total = gUpdate.progressTotal;
  if (total == 0) return;

  // The range message holds 16 bits for each end: a total above 65535
  // wraps.
  m_progress.SetRange(0, static_cast<short>(total));
  m_progress.SetPos(gUpdate.progressPos);
  CDialog::OnTimer(nIDEvent);
}
