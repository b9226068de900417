// auto_install.cpp - starting the updater from the card and waiting for it.
#include "auto_install.h"

#include <cstring>

#include "ce/debug.h"
#include "ce/process.h"
#include "ce/sync.h"

using namespace ce;

int AutoInstallLauncher(const WCHAR* path, int wait) {
  PROCESS_INFORMATION pi;
  memset(&pi, 0, sizeof(pi));

  BOOL created = CreateProcessW(path, NULL, NULL, NULL, FALSE, 0, NULL, NULL, NULL, &pi);
  DWORD error = GetLastError();  // before the log line can touch it
  NKDbgPrintfW(TEXT("AutoInstallLauncher: lpszFilePath = %s\n\r"), path);
  if (!created) {
    NKDbgPrintfW(TEXT("AutoInstallLauncher: Create process fail, error Id = 0x%x \n\r"),
                 error);
    return 0;
  }

  if (wait) WaitForSingleObject(pi.hProcess, INFINITE);

  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return 1;
}
