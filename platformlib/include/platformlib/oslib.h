// oslib.h - OSLib, the launcher's library for the hardware platform.
//
// OSLib_GetPlatform asks the combine driver "CBN1:" for the platform text
// and records the platform kind in gPlatformKind; OSLib_Init also opens the
// per-platform resources (configuration block mapping, memory area, video
// device) and keeps them for the life of the process.
#pragma once

#include "ce/types.h"

// ---- I/O control codes ------------------------------------------------------------
constexpr ce::DWORD IOCTL_GET_PLATFORM_INFO =
    ce::CTL_CODE(0x23, 2, ce::METHOD_IN_DIRECT, ce::FILE_ANY_ACCESS);  // "CBN1:"
constexpr ce::DWORD IOCTL_UTL_MAP_SYSCONFIG =
    ce::CTL_CODE(0x4, 10, ce::METHOD_BUFFERED, ce::FILE_ANY_ACCESS);  // "UTL0:", kind 0
constexpr ce::DWORD IOCTL_UTL_MAP_SYSCONFIG_PRIMAII =
    ce::CTL_CODE(0x4, 8, ce::METHOD_BUFFERED, ce::FILE_ANY_ACCESS);  // "UTL0:", kind 4
constexpr ce::DWORD IOCTL_HAL_REQUEST_DMA_BUF =
    ce::CTL_CODE(0x101, 2116, ce::METHOD_BUFFERED, ce::FILE_ANY_ACCESS);  // kernel
constexpr ce::DWORD IOCTL_HAL_MAP_MEMORY =
    ce::CTL_CODE(0x101, 2128, ce::METHOD_BUFFERED, ce::FILE_ANY_ACCESS);  // kernel
static_assert(IOCTL_GET_PLATFORM_INFO == 0x00230009);
static_assert(IOCTL_UTL_MAP_SYSCONFIG == 0x00040028);
static_assert(IOCTL_UTL_MAP_SYSCONFIG_PRIMAII == 0x00040020);
static_assert(IOCTL_HAL_REQUEST_DMA_BUF == 0x01012110);
static_assert(IOCTL_HAL_MAP_MEMORY == 0x01012140);

// ---- platform kinds -------------------------------------------------------------------
constexpr unsigned char PLATFORM_PA01 = 0;     // "PA01"
constexpr unsigned char PLATFORM_A4 = 1;       // "A4"
constexpr unsigned char PLATFORM_A5 = 2;       // "A5"
constexpr unsigned char PLATFORM_PRIMAII = 4;  // "PA02" or "A6"
constexpr unsigned char PLATFORM_MT = 5;       // "MT"
constexpr unsigned char PLATFORM_UNKNOWN = 255;

// ---- requests and replies (little-endian 32-bit words) --------------------------------
// Mapping request for "UTL0:".
struct UTL_MAP_REQUEST {
  ce::DWORD dwSize;     // size of the area: 1 MiB
  ce::DWORD dwAddress;  // where the platform keeps the block
  ce::DWORD dwParam2;   // 1
  ce::DWORD dwParam3;   // 1
};

// Memory-area request for IOCTL_HAL_MAP_MEMORY.
struct HAL_MAP_MEMORY_REQUEST {
  ce::DWORD dwStart;  // start of the reserved 8 KiB range
  ce::DWORD dwArea;   // the platform's area: 0x00C00020
  ce::DWORD dwSize;   // 0x2000
  ce::DWORD dwFlags;  // 1
};

// Reply of IOCTL_HAL_REQUEST_DMA_BUF.
struct DMA_BUF_INFO {
  ce::DWORD dwWord0;
  ce::DWORD dwAddress;  // where the PRIMAII configuration block is
  ce::DWORD dwWord2;
};

// ---- system configuration blocks ----------------------------------------------------
// Kind 0, mapped at gSysConfig.
struct SYSCONFIG {
  ce::BYTE reserved[16];
  ce::WCHAR productType[64];  // offset 16
};

// Kind 4, mapped at gSysConfig_PRIMAII.
struct SYSCONFIG_PRIMAII {
  ce::WCHAR productType[96];  // offset 0
  ce::WCHAR MapCode[628];     // offset 192
  ce::WCHAR DeviceName[64];   // offset 1448
};
static_assert(sizeof(ce::WCHAR) == 2);
static_assert(offsetof(SYSCONFIG, productType) == 16);
static_assert(offsetof(SYSCONFIG_PRIMAII, MapCode) == 192);
static_assert(offsetof(SYSCONFIG_PRIMAII, DeviceName) == 1448);

// ---- library state ----------------------------------------------------------------------
extern unsigned char gPlatformKind;              // 0, 1, 2, 4, 5 or 255; initially 0
extern SYSCONFIG* gSysConfig;                    // kind 0 block, or NULL
extern SYSCONFIG_PRIMAII* gSysConfig_PRIMAII;    // kind 4 block, or NULL

// ---- interface -----------------------------------------------------------------------------
unsigned char OSLib_GetPlatform();
ce::BOOL OSLib_Init();
ce::BOOL OSLib_OpenVideo();
void OSLib_CloseVideo();
void OSLib_Deinit();

// Tests only: the library keeps process-wide state for the life of the
// launcher; tests that run several units in one process call this between
// them. Closes and releases what the library holds, then restores every
// initial value (gPlatformKind 0, no handles, no mappings, no area).
void OSLib_ResetState();
