// oslib.cpp - OSLib: platform detection and per-platform resources.
#include "platformlib/oslib.h"

#include <stdint.h>
#include <string.h>

#include "ce/debug.h"
#include "ce/device.h"
#include "ce/files.h"

using namespace ce;

// Detects which hardware platform the process runs on and holds the device handles, mappings and
// address range that platform needs. OSLib_GetPlatform turns the combine driver's answer into
// gPlatformKind, and nearly everything after it branches on that value, so detection has to come
// first. OSLib_Init runs detection, opens the combine driver, maps the resource belonging to the
// kind and then opens the video device. OSLib_Deinit chooses what to unmap or free by the same
// global, so the kind must not change between the two calls. All state is file-wide and has no
// locking here.
#define OSLIB_VERSION TEXT("OSLib_V1.9-2012-12-27")

#define PLATFORM_INFO_SIZE 32          // bytes of the CBN1: answer
#define SYSCONFIG_AREA_SIZE 0x00100000 // 1 MiB configuration block
#define SYSCONFIG_FIXED_ADDRESS 0xC2400000
#define MEMORY_AREA_SIZE 0x2000        // 8 KiB area of kinds 1 and 2
#define MEMORY_AREA_PLATFORM 0x00C00020
#define AREA_OFFSET_A4 0xC00
#define AREA_OFFSET_A5 0xD00

// ---- library state (one copy per process) ----------------------------------------
unsigned char gPlatformKind = 0;
SYSCONFIG* gSysConfig = NULL;
SYSCONFIG_PRIMAII* gSysConfig_PRIMAII = NULL;

static HANDLE s_hCombine = INVALID_HANDLE_VALUE;  // "CBN1:", kept open by OSLib_Init
static UTL_MAP_REQUEST s_FixedAreaReq;            // kind-0 configuration mapping
// Outlives the call because dwStart doubles as the record of the reserved range: non-zero means
// there is a range to release.
static HAL_MAP_MEMORY_REQUEST s_MemAreaReq;       // kinds 1 and 2
static BYTE* s_pArea = NULL;                      // inside the memory area, set once
static HANDLE s_hVideo = NULL;                    // "TTW1:" or "ADV1:"

// Both empty values have to be tested: s_hCombine starts as INVALID_HANDLE_VALUE, while s_hVideo
// starts as NULL.
static BOOL IsHandleHeld(HANDLE h) { return h != NULL && h != INVALID_HANDLE_VALUE; }

// Upper-case copy of the platform text: at most 32 bytes, ending at the
// first zero byte.
static void PlatformTextUpper(const BYTE* info, char* text)
{
    int i;
    // The bound is tested before the byte is read, so an answer filling all 32 bytes without a
    // zero stops at i = 32. The terminator then lands in text[32], which is why the caller's
    // buffer has 33 bytes.
    for (i = 0; i < PLATFORM_INFO_SIZE && info[i] != 0; i++) {
        char c = (char)info[i];
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
        text[i] = c;
    }
    text[i] = 0;
}

// The three stages: stage 2 overrides stage 1 and stage 3 overrides both.
static void ClassifyPlatform(const BYTE* info)
{
    char text[PLATFORM_INFO_SIZE + 1];

    memset(text, 0, sizeof(text));
    PlatformTextUpper(info, text);

    // Matches anywhere in the text, and the first hit in this chain wins. Without a hit in any
    // stage the kind stays as the caller set it, PLATFORM_UNKNOWN.
    if (strstr(text, "PA01") != NULL)
        gPlatformKind = PLATFORM_PA01;
    else if (strstr(text, "A4") != NULL)
        gPlatformKind = PLATFORM_A4;
    else if (strstr(text, "A5") != NULL)
        gPlatformKind = PLATFORM_A5;

    // A separate if, not part of the chain above: a text holding both "A4" and "A6" is first set
    // to 1 and then to 4 here. If it also holds "MT", the last test makes it 5.
    if (strstr(text, "PA02") != NULL || strstr(text, "A6") != NULL)
        gPlatformKind = PLATFORM_PRIMAII;

    if (strstr(text, "MT") != NULL)
        gPlatformKind = PLATFORM_MT;
}

unsigned char OSLib_GetPlatform()
{
    HANDLE hCombine;
    BYTE info[PLATFORM_INFO_SIZE];

    // Set before the driver is asked, so a failed open or a refused request reports 255 and not
    // the kind of an earlier call.
    gPlatformKind = PLATFORM_UNKNOWN;

    hCombine = CreateFileW(TEXT("CBN1:"), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (hCombine == INVALID_HANDLE_VALUE) {
        NKDbgPrintfW(TEXT("OSLib: Get platform information failed!"));
    } else {
        // Zeroed so that an answer shorter than 32 bytes is still followed by a zero, where the
        // text copy stops.
        memset(info, 0, sizeof(info));
        if (DeviceIoControl(hCombine, IOCTL_GET_PLATFORM_INFO, NULL, 0, info, sizeof(info),
                            NULL, NULL))
            ClassifyPlatform(info);
        CloseHandle(hCombine);
    }

    NKDbgPrintfW(TEXT("OSLib: Platform is %d \r\n"), gPlatformKind);
    NKDbgPrintfW(TEXT("OSLib: Version is %s \r\n"), OSLIB_VERSION);
    return gPlatformKind;
}

// Kind 0: the configuration block at its fixed address.
static void MapSysConfig()
{
    HANDLE hUtl;
    DWORD dwView = 0;
    BOOL bOk;

    memset(&s_FixedAreaReq, 0, sizeof(s_FixedAreaReq));
    s_FixedAreaReq.dwSize = SYSCONFIG_AREA_SIZE;
    s_FixedAreaReq.dwAddress = SYSCONFIG_FIXED_ADDRESS;
    s_FixedAreaReq.dwParam2 = 1;
    s_FixedAreaReq.dwParam3 = 1;

    hUtl = CreateFileW(TEXT("UTL0:"), 0, 0, NULL, OPEN_EXISTING, 0, NULL);
    bOk = DeviceIoControl(hUtl, IOCTL_UTL_MAP_SYSCONFIG, &s_FixedAreaReq, sizeof(s_FixedAreaReq),
                          &dwView, sizeof(dwView), NULL, NULL);
    // The driver returns the view's address as a 32-bit number; the cast through uintptr_t widens
    // it to pointer size. dwView starts at 0, so a request that writes nothing leaves the pointer
    // NULL.
    gSysConfig = (SYSCONFIG*)(uintptr_t)dwView;
    CloseHandle(hUtl);

    if (bOk)
        NKDbgPrintfW(TEXT("gSysConfig->productType = %s\r\n"), gSysConfig->productType);
}

// Kinds 1 and 2: an 8 KiB range the kernel maps the platform's area into.
static BOOL MapMemoryArea()
{
    LPVOID pBase;

    // Only reserves addresses; no memory stands behind them until the kernel request below maps
    // the area there.
    pBase = VirtualAlloc(NULL, MEMORY_AREA_SIZE, MEM_RESERVE, PAGE_NOACCESS);
    if (pBase == NULL) {
        NKDbgPrintfW(TEXT("OSLib: alloc memory failed\r\n"));
        return FALSE;
    }

    memset(&s_MemAreaReq, 0, sizeof(s_MemAreaReq));
    // From here on the range is on record, so OSLib_Deinit can release it even when the mapping
    // request below is refused.
    s_MemAreaReq.dwStart = (DWORD)(uintptr_t)pBase;
    s_MemAreaReq.dwArea = MEMORY_AREA_PLATFORM;
    s_MemAreaReq.dwSize = MEMORY_AREA_SIZE;
    s_MemAreaReq.dwFlags = 1;

    if (!KernelIoControl(IOCTL_HAL_MAP_MEMORY, &s_MemAreaReq, sizeof(s_MemAreaReq), NULL, 0,
                         NULL)) {
        NKDbgPrintfW(TEXT("OSLib: map memory failed\r\n"));
        return FALSE;
    }

    if (s_pArea == NULL)
        s_pArea = (BYTE*)pBase + (gPlatformKind == PLATFORM_A4 ? AREA_OFFSET_A4 : AREA_OFFSET_A5);
    return TRUE;
}

// Kind 4: the configuration block in the kernel's DMA buffer.
static void MapSysConfigPrimaII()
{
    DMA_BUF_INFO dmaInfo;
    UTL_MAP_REQUEST req;
    HANDLE hUtl;
    DWORD dwView = 0;
    BOOL bOk;

    memset(&dmaInfo, 0, sizeof(dmaInfo));
    // Unlike kind 0, this block has no fixed address, so the kernel has to supply it before the
    // mapping request can be built. On failure gSysConfig_PRIMAII is left as it was.
    if (!KernelIoControl(IOCTL_HAL_REQUEST_DMA_BUF, NULL, 0, &dmaInfo, sizeof(dmaInfo), NULL)) {
        NKDbgPrintfW(TEXT("RequestDmaBuf+ failed! Cannot get kernel DMA buffer.\r\n"));
        return;
    }

    memset(&req, 0, sizeof(req));
    req.dwSize = SYSCONFIG_AREA_SIZE;
    req.dwAddress = dmaInfo.dwAddress;
    req.dwParam2 = 1;
    req.dwParam3 = 1;

    hUtl = CreateFileW(TEXT("UTL0:"), 0, 0, NULL, OPEN_EXISTING, 0, NULL);
    bOk = DeviceIoControl(hUtl, IOCTL_UTL_MAP_SYSCONFIG_PRIMAII, &req, sizeof(req), &dwView,
                          sizeof(dwView), NULL, NULL);
    gSysConfig_PRIMAII = (SYSCONFIG_PRIMAII*)(uintptr_t)dwView;
    CloseHandle(hUtl);

    if (bOk) {
        NKDbgPrintfW(TEXT("gSysConfig->productType = %s\r\n"), gSysConfig_PRIMAII->productType);
        NKDbgPrintfW(TEXT("gSysConfig_PRIMAII->MapCode = %s\r\n"), gSysConfig_PRIMAII->MapCode);
        NKDbgPrintfW(TEXT("gSysConfig_PRIMAII->DeviceName = %s\r\n"),
                     gSysConfig_PRIMAII->DeviceName);
    }
}

// FALSE means the combine driver could not be opened or the memory area of kinds 1 and 2 could not
// be set up. A configuration block that fails to map, or a video device that fails to open, does
// not change the result.
BOOL OSLib_Init()
{
    BOOL bResult = TRUE;

    OSLib_GetPlatform();

    // A repeated call keeps the handle it already holds instead of opening a second one.
    if (!IsHandleHeld(s_hCombine)) {
        s_hCombine = CreateFileW(TEXT("CBN1:"), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        if (s_hCombine == INVALID_HANDLE_VALUE) {
            NKDbgPrintfW(TEXT("OSLib: Open combine driver failed!"));
            OSLib_Deinit();
            bResult = FALSE;
        }
    }

    switch (gPlatformKind) {
    case PLATFORM_PA01:
        MapSysConfig();
        break;
    case PLATFORM_A4:
    case PLATFORM_A5:
        if (!MapMemoryArea())
            bResult = FALSE;
        break;
    case PLATFORM_PRIMAII:
        MapSysConfigPrimaII();
        break;
    default:
        break;
    }

    OSLib_OpenVideo();
    return bResult;
}

// Needs gPlatformKind to be set already. For kinds 5 and 255 no device is tried, so with no handle
// held the result is FALSE, whereas kind 2 returns TRUE without a handle.
BOOL OSLib_OpenVideo()
{
    if (gPlatformKind == PLATFORM_A5)
        return TRUE;  // this platform has no video device to hold

    if (gPlatformKind == PLATFORM_PA01)
        s_hVideo = CreateFileW(TEXT("TTW1:"), 0, 0, NULL, OPEN_EXISTING, 0, NULL);
    else if (gPlatformKind == PLATFORM_A4 || gPlatformKind == PLATFORM_PRIMAII)
        s_hVideo = CreateFileW(TEXT("ADV1:"), 0, 0, NULL, OPEN_EXISTING, 0, NULL);
    // Folds CreateFileW's failure value into NULL, leaving one empty value for this handle.
    if (s_hVideo == INVALID_HANDLE_VALUE)
        s_hVideo = NULL;

    if (IsHandleHeld(s_hVideo)) {
        NKDbgPrintfW(TEXT("OSLib: Open video handle successfully !\r\n"));
        return TRUE;
    }
    NKDbgPrintfW(TEXT("OSLib: Open video handle failure !\r\n"));
    return FALSE;
}

void OSLib_CloseVideo()
{
    if (IsHandleHeld(s_hVideo)) {
        CloseHandle(s_hVideo);
        s_hVideo = NULL;
    }
}

void OSLib_Deinit()
{
    if (IsHandleHeld(s_hCombine)) {
        CloseHandle(s_hCombine);
        s_hCombine = INVALID_HANDLE_VALUE;
    }

    switch (gPlatformKind) {
    case PLATFORM_PRIMAII:
        if (gSysConfig_PRIMAII != NULL) {
            UnmapViewOfFile(gSysConfig_PRIMAII);
            gSysConfig_PRIMAII = NULL;
        }
        break;
    case PLATFORM_A4:
    case PLATFORM_A5:
        if (s_MemAreaReq.dwStart != 0) {
            // MEM_RELEASE requires a size of 0 and the exact base address VirtualAlloc returned;
            // dwStart holds that base.
            VirtualFree((LPVOID)(uintptr_t)s_MemAreaReq.dwStart, 0, MEM_RELEASE);
            // Clearing dwStart keeps a second OSLib_Deinit from freeing the same range again.
            memset(&s_MemAreaReq, 0, sizeof(s_MemAreaReq));
        }
        break;
    default:
        break;
    }

    OSLib_CloseVideo();
}

// Tests each resource itself instead of going by gPlatformKind, so it also works after the kind
// has changed. Releases come first, because the assignments below drop the only record of the
// handles and addresses.
void OSLib_ResetState()
{
    if (IsHandleHeld(s_hCombine))
        CloseHandle(s_hCombine);
    if (IsHandleHeld(s_hVideo))
        CloseHandle(s_hVideo);
    if (gSysConfig != NULL)
        UnmapViewOfFile(gSysConfig);
    if (gSysConfig_PRIMAII != NULL)
        UnmapViewOfFile(gSysConfig_PRIMAII);
    if (s_MemAreaReq.dwStart != 0)
        VirtualFree((LPVOID)(uintptr_t)s_MemAreaReq.dwStart, 0, MEM_RELEASE);

    // 0 is also PLATFORM_PA01, so until detection runs the kind reads as that platform, not as
    // unknown.
    gPlatformKind = 0;
    gSysConfig = NULL;
    gSysConfig_PRIMAII = NULL;
    s_hCombine = INVALID_HANDLE_VALUE;
    memset(&s_FixedAreaReq, 0, sizeof(s_FixedAreaReq));
    memset(&s_MemAreaReq, 0, sizeof(s_MemAreaReq));
    s_pArea = NULL;
    s_hVideo = NULL;
}
