// update_app.cpp - start-up: the single-instance guard and the progress
// dialog.
#include "update_app.h"

#include "ce/crt.h"
#include "update_dlg.h"

using namespace ce;

// Constructed without an application name: the class library takes the
// program file's name, which is then the caption of its message boxes.
CUpdateApp::CUpdateApp() {}

BEGIN_MESSAGE_MAP(CUpdateApp, CWinApp)
END_MESSAGE_MAP()

BOOL CUpdateApp::InitInstance() {
  // The handle stays open until the process ends: it marks "an update is
  // running" for as long as this copy lives.
  CreateMutexW(NULL, TRUE, UPDATER_MUTEX_NAME);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // No main window: the message loop quits at once, nothing is shown.
    return TRUE;
  }

  CUpdateDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  // Reached when the user closes the dialog; a finished update ends the
  // process from the worker instead.
  return FALSE;
}

// The user can close the dialog while the worker still installs. The
// process then ends the way the worker's own end does, without tearing
// down the program-wide objects (the manifest among them) under a thread
// that may still use them.
int CUpdateApp::ExitInstance() { ce::exit(CWinApp::ExitInstance()); }
