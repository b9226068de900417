// logo_storage.cpp - the logo through the kernel (kinds 0 and 1) and through
// the secure-store disk (kind 4).
#include "bootlogo/logo_storage.h"

#include <cstdarg>
#include <cstring>

#include "ce/debug.h"
#include "ce/device.h"
#include "ce/errors.h"
#include "ce/files.h"
#include "ce/text.h"
#include "platformlib/oslib.h"

using namespace ce;

namespace {

constexpr HRESULT S_OK = 0;
constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = static_cast<HRESULT>(0x8007007A);
constexpr int SECURESTORE_DISK_COUNT = 5;  // DSK0: .. DSK4:

// As strsafe's StringCchPrintfW: a text that does not fit is an error, not
// a cut name that might open another device.
HRESULT StringCchPrintfW(WCHAR* pszDest, size_t cchDest, const WCHAR* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  int nLen = vswprintf(pszDest, cchDest, pszFormat, args);
  va_end(args);
  // vswprintf's count leaves out the terminator, so a count equal to cchDest is refused too: a
  // buffer of 6 holds "DSK0:" (5 characters), a buffer of 5 does not.
  if (nLen < 0 || static_cast<size_t>(nLen) >= cchDest) return STRSAFE_E_INSUFFICIENT_BUFFER;
  return S_OK;
}

}  // namespace

// Tries the disks in ascending order and hands over the very handle that answered the query, so
// the caller needs no second open.
HANDLE FindSecureStoreDisk() {
  WCHAR szName[MAX_PATH];
  for (int n = 0; n < SECURESTORE_DISK_COUNT; n++) {
    memset(szName, 0, sizeof(szName));
    if (StringCchPrintfW(szName, MAX_PATH, TEXT("DSK%d:"), n) != S_OK) {
      NKDbgPrintfW(TEXT("StringCchPrintf faile \r\n"));
      return INVALID_HANDLE_VALUE;
    }
    HANDLE hDisk = CreateFileW(szName, GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    // A disk that cannot be opened does not end the search; a later number may still answer.
    if (hDisk == INVALID_HANDLE_VALUE) {
      NKDbgPrintfW(TEXT("fail to open disk name %s !\r\n"), szName);
      continue;
    }
    // Only TRUE itself means "supported"; other nonzero answers do not.
    BOOL bAnswer = DeviceIoControl(hDisk, IOCTL_QUERY_SECURESTORE, NULL, 0, NULL, 0, NULL, NULL);
    // Narrowed to 32 bits for the %08X in the log lines only; the full hDisk is what gets returned
    // or closed.
    DWORD dwHandle = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(hDisk));
    if (bAnswer == TRUE) {
      NKDbgPrintfW(TEXT("DSK name %s,handle 0x%08X\r\n"), szName, dwHandle);
      return hDisk;
    }
    NKDbgPrintfW(TEXT("DSK name %s,handle 0x%08X, doesn't support securestore!\r\n"), szName,
                 dwHandle);
    // A rejected disk is closed here, before the next pass overwrites hDisk and its handle would
    // be lost.
    CloseHandle(hDisk);
  }
  return INVALID_HANDLE_VALUE;
}

// The result is normalised to 0 or 1, whatever nonzero value the driver gives.
BOOL WriteLogoToFlash(const BYTE* pData, DWORD dwLen) {
  if (gPlatformKind == PLATFORM_PA01) {
    if (!KernelIoControl(IOCTL_HAL_SET_LOGO, const_cast<BYTE*>(pData), dwLen, NULL, 0, NULL)) {
      NKDbgPrintfW(TEXT("IOCTL_HAL_SET_LOGO FAILE\r\n"));
      return 0;
    }
  } else if (gPlatformKind == PLATFORM_PRIMAII) {
    // Starts as FALSE so that finding no disk and a refused control end in the same failure branch
    // below.
    BOOL bStored = FALSE;
    HANDLE hDisk = FindSecureStoreDisk();
    if (hDisk != INVALID_HANDLE_VALUE) {
      bStored = DeviceIoControl(hDisk, IOCTL_SECURESTORE_SET_LOGO, const_cast<BYTE*>(pData),
                                dwLen, NULL, 0, NULL, NULL);
      // Closed whether or not the control succeeded, since FindSecureStoreDisk left ownership
      // here.
      CloseHandle(hDisk);
    }
    if (!bStored) {
      NKDbgPrintfW(TEXT("WriteLogoToFlash faile !\r\n"));
      return 0;
    }
  }
  return 1;
}

// Does not look at gPlatformKind, unlike WriteLogoToFlash, so the caller must have chosen the kind
// already.
BOOL WriteRawLogo(const BYTE* pData, DWORD dwLen) {
  return KernelIoControl(IOCTL_HAL_SET_RAW_LOGO, const_cast<BYTE*>(pData), dwLen, NULL, 0, NULL);
}
