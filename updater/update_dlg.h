// update_dlg.h - the updater's progress dialog: asks the shell to close its
// window, starts the worker and moves the bar from a 100 ms timer.
#pragma once

#include "afxcmn.h"
#include "afxwin.h"
#include "resources/instar_resource.h"

#define UPDATER_TIMER_ID 1
#define UPDATER_TIMER_PERIOD 100

// The unit's shell program: its window's title and the message that asks
// it to close that window.
#define SHELL_WINDOW_TITLE TEXT("Launcher application")
#define WM_SHELL_CLOSE_REQUEST (WM_APP + 0x77)
// Time the shell gets to close its window, then a pause before the worker.
#define SHELL_CLOSE_WAIT 1000
#define WORKER_START_PAUSE 1000

class CUpdateDlg : public CDialog {
 public:
  explicit CUpdateDlg(CWnd* pParent = NULL);

  BOOL OnInitDialog() override;
  // The map's one entry: WM_TIMER. Everything else (OK, Cancel, the
  // system menu's close) keeps the handling of CDialog.
  afx_msg void OnTimer(UINT_PTR nIDEvent) override;
  DECLARE_MESSAGE_MAP()

 protected:
  void DoDataExchange(CDataExchange* pDX) override;

  CProgressCtrl m_progress;  // control 1000
  HICON m_hIcon;             // icon 128, the dialog's large and small icon
};
