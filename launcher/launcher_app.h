// launcher_app.h - the launcher's application object.
#pragma once

#include "afxwin.h"

// Name of the single-instance mutex: a second launcher started while the
// first is alive (even hidden after its pass) ends at once.
#define LAUNCHER_MUTEX_NAME TEXT("A4_LAUNCHER_RUNNING")

class CLauncherApp : public CWinApp {
 public:
  CLauncherApp();
  ~CLauncherApp() override;

  BOOL InitInstance() override;
  // No entries of its own.
  DECLARE_MESSAGE_MAP()
};

extern CLauncherApp theApp;
