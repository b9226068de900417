// logo_storage_resource.cpp - the logo as resource 17 of the DSK9: resource
// block (platform kind 5).
//
// The block comes from the disk whole, is changed in memory and goes back
// whole. Every offset in it comes from the disk and is checked against the
// block before it is used: a damaged block must end in a refusal, never in
// a read or write outside the buffer.
#include "bootlogo/logo_storage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ce/crt.h"
#include "ce/debug.h"
#include "ce/device.h"
#include "ce/errors.h"
#include "ce/files.h"

using namespace ce;

namespace {

DWORD ReadDword(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
         static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24;
}

// An entry whose four fields lie inside the block.
BOOL EntryInBlock(DWORD dwEntry) {
  return dwEntry != 0 && dwEntry <= LOGO_BLOCK_SIZE - RESENTRY_FIELDS_END;
}

}  // namespace

DWORD FindResourceEntry(const BYTE* pBlock, DWORD dwId) {
  // A chain read from the disk may loop. A second cursor follows at half
  // the speed; when the first one lands on its entry, that entry has been
  // reached a second time and the chain holds no further entries.
  DWORD dwEntry = ReadDword(pBlock + RESBLK_FIRST_ENTRY);
  DWORD dwTrail = dwEntry;
  for (DWORD dwSteps = 1;; dwSteps++) {
    if (!EntryInBlock(dwEntry)) return 0;
    if (ReadDword(pBlock + dwEntry + RESENTRY_ID) == dwId) return dwEntry;
    dwEntry = ReadDword(pBlock + dwEntry + RESENTRY_NEXT);
    if ((dwSteps & 1) == 0) dwTrail = ReadDword(pBlock + dwTrail + RESENTRY_NEXT);
    if (dwEntry == dwTrail) return 0;
  }
}

int WriteLogoResource(const BYTE* pData, DWORD dwLen) {
  if (pData == NULL || dwLen != LOGO_RESOURCE_SIZE) return -1;

  HANDLE hDisk = CreateFileW(TEXT("DSK9:"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                             OPEN_EXISTING, 0, NULL);
  if (hDisk == INVALID_HANDLE_VALUE) {
    NKDbgPrintfW(TEXT("CreateFile error,Error=%d\r\n"), GetLastError());
    return -1;
  }
  NKDbgPrintfW(TEXT("Open DSK9: OK\r\n"));

  BYTE* pBlock = static_cast<BYTE*>(ce::malloc(LOGO_BLOCK_SIZE));
  if (pBlock == NULL) {
    CloseHandle(hDisk);
    return -1;
  }
  memset(pBlock, 0, LOGO_BLOCK_SIZE);

  int nResult = -1;
  if (!DeviceIoControl(hDisk, IOCTL_READ_LOGO, NULL, 0, pBlock, LOGO_BLOCK_SIZE, NULL, NULL)) {
    NKDbgPrintfW(TEXT("IOCTL_READ_LOGO error,Error=%d\r\n"), GetLastError());
  } else {
    DWORD dwEntry = FindResourceEntry(pBlock, LOGO_RESOURCE_ID);
    if (dwEntry == 0) {
      NKDbgPrintfW(TEXT("cann't find Logo(ID:%d)\r\n"), LOGO_RESOURCE_ID);
    } else {
      DWORD dwData = ReadDword(pBlock + dwEntry + RESENTRY_DATA);
      DWORD dwCapacity = ReadDword(pBlock + dwEntry + RESENTRY_CAPACITY);
      // The picture must fit the area, and the whole area the block; an
      // area that runs past the block is a damaged entry.
      if (dwCapacity < LOGO_RESOURCE_SIZE ||
          static_cast<std::uint64_t>(dwData) + dwCapacity > LOGO_BLOCK_SIZE) {
        NKDbgPrintfW(TEXT("ERROR! Res[%d] exceed maximum size(%d > %d)\r\n"), LOGO_RESOURCE_ID,
                     LOGO_RESOURCE_SIZE, dwCapacity);
        NKDbgPrintfW(TEXT("cann't find Logo(ID:%d)\r\n"), LOGO_RESOURCE_ID);
      } else {
        memcpy(pBlock + dwData, pData, LOGO_RESOURCE_SIZE);
        if (!DeviceIoControl(hDisk, IOCTL_WRITE_LOGO, pBlock, LOGO_BLOCK_SIZE, NULL, 0, NULL,
                             NULL)) {
          NKDbgPrintfW(TEXT("IOCTL_WRITE_LOGO error,Error=%d\r\n"), GetLastError());
        } else {
          nResult = 0;
        }
      }
    }
  }

  CloseHandle(hDisk);
  free(pBlock);
  return nResult;
}
