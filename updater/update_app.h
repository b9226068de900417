// update_app.h - the updater's application object.
#pragma once

#include "afxwin.h"

// Name of the single-instance mutex: an updater started while another one
// runs ends at once, without a window.
#define UPDATER_MUTEX_NAME TEXT("F_GPSMAIN_INSTALL_APP")

class CUpdateApp : public CWinApp {
 public:
  CUpdateApp();

  BOOL InitInstance() override;
  // Ends the process at once: the worker may still be at work when the
  // user closes the dialog.
  int ExitInstance() override;
  // No entries of its own.
  DECLARE_MESSAGE_MAP()
};

extern CUpdateApp theApp;
