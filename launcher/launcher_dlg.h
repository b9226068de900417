// launcher_dlg.h - the launcher's dialog: status text, platform start-up and
// the one-second timer that runs the boot install pass.
#pragma once

#include "afxwin.h"
#include "resources/resource.h"

#define LAUNCHER_TIMER_ID 1
#define LAUNCHER_TIMER_PERIOD 1000

class CLauncherDlg : public CDialog {
 public:
  explicit CLauncherDlg(CWnd* pParent = NULL);
  ~CLauncherDlg() override;

  BOOL OnInitDialog() override;
  // The map's one entry: WM_TIMER. Everything else (OK, Cancel) keeps the
  // handling of CDialog.
  afx_msg void OnTimer(UINT_PTR nIDEvent) override;
  DECLARE_MESSAGE_MAP()

 protected:
  HICON m_hIcon;

 private:
  // Steps of the boot install pass that need the dialog.
  void UpdateBootLogo(const WCHAR* root);
  void WriteBluetoothName(const WCHAR* root);
};
