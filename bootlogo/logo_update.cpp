// logo_update.cpp - ResetLogo and its helpers: convert, pack, verify,
// store, and clean up the working files.
#include "bootlogo/logo_update.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bootlogo/bmp_to_raw.h"
#include "ce/crt.h"
#include "ce/debug.h"
#include "ce/device.h"
#include "ce/files.h"
#include "ce/text.h"
#include "bootlogo/file_tools.h"
#include "bootlogo/logo_storage.h"
#include "platformlib/oslib.h"

using namespace ce;

// Takes a BMP path and a mode, converts the picture into a raw working file and hands its bytes to
// the storage that fits the platform. ResetLogo picks the route from gPlatformKind: the file route
// ends in UPgradeImage and WriteLogoToFlash, the raw route in StoreRawLogo. Both pass a
// converter's non-zero result straight back to the caller. The working files have fixed names, so
// two calls running at once would overwrite each other's data.
#define RAW_PATH_UNITS 512  // the wide BMP path of the raw route, terminator included

// Deletes a working file given by its ANSI path, through its wide form.
static void DeleteAnsiFile(const char* path)
{
    WCHAR wide[MAX_PATH];
    memset(wide, 0, sizeof(wide));
    // The length -1 converts the terminator too, so a path that doesn't fit gives 0 and nothing is
    // deleted.
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH) > 0)
        DeleteFileW(wide);
}

// The file route, platform kinds 0 and 4.
static int ResetLogoFile(const char* bmpPath, unsigned int mode)
{
    int result;

    // Mode 3 stores a block with a checksum. The order matters: the block is built from the raw
    // file, then summed, then read back and verified before any of it reaches the flash.
    if (mode == 3) {
        result = BmpToRaw32(bmpPath, LOGO_WORK_FILE32);
        if (result != 0)
            return result;
        ResizeFile(LOGO_WORK_FILE32, LOGO_WORK_BLOCK, "0", LOGO_CHECKED_BLOCK_SIZE, "0");
        WriteFileChecksum(LOGO_WORK_BLOCK, LOGO_BLOCK_CHECKSUM_AT);
        DeleteAnsiFile(LOGO_WORK_FILE32);
        if (!VerifyLogoChecksum(LOGO_WORK_BLOCK)) {
            NKDbgPrintfW(TEXT("Logo file checksum error!\r\n"));
            return RESETLOGO_CHECKSUM;
        }
        // UPgradeImage and VerifyLogoChecksum return 1 for success, the reverse of the RESETLOGO
        // codes and the converters, where 0 is success.
        if (!UPgradeImage(LOGO_WORK_BLOCK))
            return RESETLOGO_STORE_FAILED;
        DeleteAnsiFile(LOGO_WORK_BLOCK);
        return RESETLOGO_OK;
    }

    // Mode 5 sends the converted picture as it is, with neither block nor checksum.
    if (mode == 5) {
        result = BmpToRaw32(bmpPath, LOGO_WORK_FILE32);
        if (result != 0)
            return result;
        if (!UPgradeImage(LOGO_WORK_FILE32))
            return RESETLOGO_STORE_FAILED;
        DeleteAnsiFile(LOGO_WORK_FILE32);
        return RESETLOGO_OK;
    }

    return RESETLOGO_BAD_MODE;
}

// Stores the raw RGB565 picture by platform kind; 0 or RESETLOGO_STORE_FAILED.
static int StoreRawLogo(BYTE* buffer, DWORD length)
{
    switch (gPlatformKind) {
    case 1:
        if (!KernelIoControl(IOCTL_HAL_SET_RAW_LOGO, buffer, length, NULL, 0, NULL))
            return RESETLOGO_STORE_FAILED;
        return RESETLOGO_OK;
    // WriteLogoResource takes exactly LOGO_RESOURCE_SIZE bytes, so a picture of another size ends
    // here as RESETLOGO_STORE_FAILED.
    case 5:
        if (WriteLogoResource(buffer, length) != 0)
            return RESETLOGO_STORE_FAILED;
        return RESETLOGO_OK;
    default:
        // Kind 2 keeps its logo nowhere this program can reach.
        return RESETLOGO_OK;
    }
}

// The raw route, platform kinds 1, 2 and 5.
static int ResetLogoRaw(const char* bmpPath, unsigned int mode)
{
    WCHAR widePath[RAW_PATH_UNITS];
    // Declared and set to NULL ahead of the first goto: C++ forbids jumping over an initialised
    // declaration, and the cleanup code tests or frees both pointers whichever step failed.
    FILE* raw = NULL;
    BYTE* buffer = NULL;
    long length;
    int result;

    memset(widePath, 0, sizeof(widePath));
    if (MultiByteToWideChar(CP_ACP, 0, bmpPath, -1, widePath, RAW_PATH_UNITS) == 0)
        widePath[0] = 0;  // too long: left empty, so the BMP cannot be opened
    NKDbgPrintfW(TEXT("ResetLogo : %s \r\n"), widePath);

    // Other modes count as success with nothing converted or stored, whereas the file route
    // answers RESETLOGO_BAD_MODE.
    if (mode != 3 && mode != 4 && mode != 5)
        return RESETLOGO_OK;

    result = BmpToRaw(widePath, LOGO_WORK_RAW, LOGO_RAW_BPP);
    if (result != 0)
        goto cleanup;

    raw = _wfopen(LOGO_WORK_RAW, TEXT("rb"));
    if (raw == NULL) {
        NKDbgPrintfW(TEXT("ResetLogo: open raw file failed! \r\n"));
        result = RESETLOGO_STORE_FAILED;
        goto cleanup;
    }

    fseek(raw, 0, SEEK_END);
    length = ftell(raw);
    fseek(raw, 0, SEEK_SET);
    NKDbgPrintfW(TEXT("ResetLogo: raw size=%d! \r\n"), (int)length);
    if (length < 0) {
        // The length could not be taken: nothing sound to store.
        result = RESETLOGO_STORE_FAILED;
        goto cleanup;
    }

    // An empty file still asks for one byte, because malloc(0) may return NULL and would then look
    // like a lack of memory.
    buffer = (BYTE*)ce::malloc(length > 0 ? (size_t)length : 1);
    if (buffer == NULL) {
        result = RESETLOGO_NO_MEMORY;
        goto cleanup;
    }
    if (fread(buffer, 1, (size_t)length, raw) != (size_t)length || ferror(raw)) {
        result = RESETLOGO_STORE_FAILED;
        goto cleanup;
    }

    result = StoreRawLogo(buffer, (DWORD)length);

// Success passes through here as well. The file is closed before DeleteFileW, which cannot remove
// a file that is still open.
cleanup:
    free(buffer);
    if (raw != NULL)
        fclose(raw);
    DeleteFileW(LOGO_WORK_RAW);
    return result;
}

// Keep this in step with StoreRawLogo: a new kind mapped to LOGO_ROUTE_RAW16 without a case there
// would fall into its default and report success with nothing stored.
int LogoRouteOf(int kind)
{
    switch (kind) {
    case 0:
    case 4:
        return LOGO_ROUTE_FILE32;
    case 1:
    case 2:
    case 5:
        return LOGO_ROUTE_RAW16;
    default:
        return LOGO_ROUTE_NONE;
    }
}

int ResetLogo(const char* bmpPath, unsigned int mode)
{
    switch (LogoRouteOf(gPlatformKind)) {
    case LOGO_ROUTE_FILE32:
        return ResetLogoFile(bmpPath, mode);
    case LOGO_ROUTE_RAW16:
        return ResetLogoRaw(bmpPath, mode);
    default:
        return RESETLOGO_NO_ROUTE;
    }
}

// Reads the file into memory and passes it to WriteLogoToFlash in one call; returns 1 on success
// and 0 on any failure. The file itself stays, and deleting it is left to the caller.
int UPgradeImage(const char* path)
{
    FILE* file;
    BYTE* buffer;
    long length;
    size_t n;
    int ok;

    file = ce::fopen(path, "rb");
    if (file == NULL) {
        NKDbgPrintfW(TEXT("UPgradeImage: File open fail!\r\n"));
        return 0;
    }

    fseek(file, 0, SEEK_END);
    length = ftell(file);
    fseek(file, 0, SEEK_SET);
    NKDbgPrintfW(TEXT("UPgradeImage: %d!\r\n"), (int)length);
    if (length < 0) {
        fclose(file);
        return 0;
    }

    n = (size_t)length;
    // A longer file is cut, not refused: only its first LOGO_UPGRADE_MAX bytes are read and
    // written.
    if (n > LOGO_UPGRADE_MAX)
        n = LOGO_UPGRADE_MAX;

    buffer = (BYTE*)ce::malloc(n > 0 ? n : 1);
    if (buffer == NULL) {
        fclose(file);
        return 0;
    }

    if (fread(buffer, 1, n, file) != n || ferror(file)) {
        free(buffer);
        fclose(file);
        NKDbgPrintfW(TEXT("Read file fail!\r\n"));
        return 0;
    }

    ok = WriteLogoToFlash(buffer, (DWORD)n);
    free(buffer);
    fclose(file);
    return ok ? 1 : 0;
}

// Adds up the file as little-endian 32-bit words and compares the total with the word in its last
// four bytes. Returns 1 on a match, and 0 on a mismatch or when the file can't be opened or read
// or memory runs out.
int VerifyLogoChecksum(const char* path)
{
    FILE* file;
    BYTE stored[4];
    BYTE* chunk;
    long length;
    long done;
    DWORD storedWord;
    DWORD total = 0;

    file = ce::fopen(path, "rb");
    if (file == NULL)
        return 0;

    // A file without a whole last word has no checksum to compare with.
    if (fseek(file, -4, SEEK_END) != 0 || fread(stored, 1, 4, file) != 4) {
        fclose(file);
        return 0;
    }
    // Built byte by byte, lowest first, so 01 02 00 00 gives 0x0201, or 513.
    storedWord = (DWORD)stored[0] | ((DWORD)stored[1] << 8) | ((DWORD)stored[2] << 16) |
                 ((DWORD)stored[3] << 24);

    fseek(file, 0, SEEK_END);
    length = ftell(file);
    fseek(file, 0, SEEK_SET);

    chunk = (BYTE*)ce::malloc(LOGO_VERIFY_CHUNK);
    if (chunk == NULL) {
        fclose(file);
        return 0;
    }

    // LOGO_VERIFY_CHUNK has to be a multiple of 64, or bytes at the end of every full chunk would
    // drop out of the sum. At the end of the file the same rule applies: of 100 bytes, only the
    // first 64 are added.
    for (done = 0; done < length;) {
        size_t want = (size_t)(length - done);
        size_t got;
        size_t piece;
        if (want > LOGO_VERIFY_CHUNK)
            want = LOGO_VERIFY_CHUNK;
        got = fread(chunk, 1, want, file);
        if (got != want) {
            // A read that fails part-way proves nothing about the block.
            free(chunk);
            fclose(file);
            return 0;
        }
        // Whole 64-byte pieces only: a shorter tail of a chunk is not added.
        for (piece = 0; piece + 64 <= got; piece += 64) {
            const BYTE* p = chunk + piece;
            for (int w = 0; w < 16; w++, p += 4)
                total += (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
        }
        done += (long)got;
    }

    free(chunk);
    fclose(file);
    // The total includes the stored word itself, hence the doubling: if the other words add up to
    // 5 and 5 is stored, the total is 10. Both sides wrap at 32 bits, so a stored 0x90000000 is
    // matched by a total of 0x20000000.
    return total == (DWORD)(storedWord * 2) ? 1 : 0;
}
