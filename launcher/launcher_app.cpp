// launcher_app.cpp - start-up: the single-instance guard and the modal dialog.
#include "launcher_app.h"

#include "launcher_dlg.h"

using namespace ce;

// Constructed without an application name: the class library takes the
// program file's name, which is then the caption of its message boxes.
CLauncherApp::CLauncherApp() {}

CLauncherApp::~CLauncherApp() {}

BEGIN_MESSAGE_MAP(CLauncherApp, CWinApp)
END_MESSAGE_MAP()

BOOL CLauncherApp::InitInstance() {
  SetRegistryKey(TEXT("Local AppWizard-Generated Applications"));

  // The handle stays open for the life of the process: the mutex marks
  // "a launcher is running" until the unit restarts.
  CreateMutexW(NULL, TRUE, LAUNCHER_MUTEX_NAME);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // No main window: the message loop quits at once, exit code 0.
    return TRUE;
  }

  CLauncherDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  return FALSE;
}
