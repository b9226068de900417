// logo_storage.h - the ways into the platform's boot-logo storage.
//
// The logo lives outside the file system; each platform kind reaches it
// through its own driver controls:
//
//   kind 0  kernel control IOCTL_HAL_SET_LOGO             (WriteLogoToFlash)
//   kind 4  IOCTL_SECURESTORE_SET_LOGO on the secure-store disk DSKn:
//                                                         (WriteLogoToFlash)
//   kind 1  kernel control IOCTL_HAL_SET_RAW_LOGO         (WriteRawLogo)
//   kind 5  resource 17 of the 4 MiB resource block of "DSK9:"
//                                                         (WriteLogoResource)
//   kind 2  nowhere
//
// gPlatformKind (oslib.h) must have been set by OSLib_GetPlatform first.
#pragma once

#include "ce/types.h"

// ---- I/O control codes (buffered, any access) ---------------------------------------
constexpr ce::DWORD IOCTL_HAL_SET_LOGO =
    ce::CTL_CODE(0x101, 2120, ce::METHOD_BUFFERED, ce::FILE_ANY_ACCESS);  // kernel
constexpr ce::DWORD IOCTL_HAL_SET_RAW_LOGO =
    ce::CTL_CODE(0x101, 2126, ce::METHOD_BUFFERED, ce::FILE_ANY_ACCESS);  // kernel
constexpr ce::DWORD IOCTL_QUERY_SECURESTORE =
    ce::CTL_CODE(0x22, 1003, ce::METHOD_BUFFERED, ce::FILE_ANY_ACCESS);  // "DSKn:"
constexpr ce::DWORD IOCTL_SECURESTORE_SET_LOGO =
    ce::CTL_CODE(0x22, 2006, ce::METHOD_BUFFERED, ce::FILE_ANY_ACCESS);  // "DSKn:"
constexpr ce::DWORD IOCTL_READ_LOGO =
    ce::CTL_CODE(0x07, 2032, ce::METHOD_BUFFERED, ce::FILE_ANY_ACCESS);  // "DSK9:"
constexpr ce::DWORD IOCTL_WRITE_LOGO =
    ce::CTL_CODE(0x07, 2024, ce::METHOD_BUFFERED, ce::FILE_ANY_ACCESS);  // "DSK9:"
static_assert(IOCTL_HAL_SET_LOGO == 0x01012120);
static_assert(IOCTL_HAL_SET_RAW_LOGO == 0x01012138);
static_assert(IOCTL_QUERY_SECURESTORE == 0x00220FAC);
static_assert(IOCTL_SECURESTORE_SET_LOGO == 0x00221F58);
static_assert(IOCTL_READ_LOGO == 0x00071FC0);
static_assert(IOCTL_WRITE_LOGO == 0x00071FA0);

// ---- the resource block of "DSK9:" (little-endian 32-bit fields) ----------------------
constexpr ce::DWORD LOGO_BLOCK_SIZE = 0x400000;     // read and written whole
constexpr ce::DWORD LOGO_RESOURCE_ID = 17;          // the boot logo
constexpr ce::DWORD LOGO_RESOURCE_SIZE = 768000;    // 800 x 480 RGB565
constexpr ce::DWORD RESBLK_FIRST_ENTRY = 32;        // block + 32: offset of the first entry
constexpr ce::DWORD RESENTRY_ID = 24;               // entry + 24: resource identifier
constexpr ce::DWORD RESENTRY_DATA = 28;             // entry + 28: offset of its data
constexpr ce::DWORD RESENTRY_CAPACITY = 32;         // entry + 32: capacity of the data area
constexpr ce::DWORD RESENTRY_NEXT = 36;             // entry + 36: next entry, 0 ends the chain
constexpr ce::DWORD RESENTRY_FIELDS_END = 40;       // bytes an entry needs inside the block

// ---- interface -------------------------------------------------------------------------
// Kind 0: IOCTL_HAL_SET_LOGO; kind 4: IOCTL_SECURESTORE_SET_LOGO on the disk
// FindSecureStoreDisk finds. Returns 1 when stored, 0 on failure (logged);
// any other kind returns 1 and stores nothing.
ce::BOOL WriteLogoToFlash(const ce::BYTE* pData, ce::DWORD dwLen);

// The first of DSK0: .. DSK4: whose answer to IOCTL_QUERY_SECURESTORE is
// exactly 1, open for reading and writing; INVALID_HANDLE_VALUE when none
// is. The caller closes the handle.
ce::HANDLE FindSecureStoreDisk();

// Kind 1: the raw RGB565 picture through IOCTL_HAL_SET_RAW_LOGO. Returns the
// control's answer (nonzero: stored). Logs nothing.
ce::BOOL WriteRawLogo(const ce::BYTE* pData, ce::DWORD dwLen);

// Kind 5: puts the picture (exactly LOGO_RESOURCE_SIZE bytes) into resource
// 17 of the DSK9: block. Returns 0 when written, -1 on failure (logged).
int WriteLogoResource(const ce::BYTE* pData, ce::DWORD dwLen);

// Walks the resource chain of a block of LOGO_BLOCK_SIZE bytes and returns
// the offset of the entry with identifier dwId, or 0 when the walk ends
// without it: at a next-entry offset of 0, at an entry whose fields would
// lie outside the block, or at an entry reached a second time.
ce::DWORD FindResourceEntry(const ce::BYTE* pBlock, ce::DWORD dwId);
