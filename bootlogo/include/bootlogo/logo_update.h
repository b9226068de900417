// logo_update.h - replacing the boot logo from a BMP on the card.
//
// Which converter and which storage are used depends on the platform kind
// (gPlatformKind, set by OSLib at start-up):
//   kinds 0, 4   file route: BmpToRaw32, 0x00RRGGBB pixels (mode 5), or a
//                256 KiB checksummed block of them (mode 3), stored
//                through WriteLogoToFlash
//   kinds 1,2,5  raw route: BmpToRaw at 16 bits, RGB565 pixels, stored by
//                the kernel (1), in resource 17 of DSK9: (5), or nowhere (2)
//   others       no route: result 1
#pragma once

#include "ce/types.h"

// Working files on the flash disk; removed again after a successful run.
#define LOGO_WORK_FILE32 "\\Data\\QZ01_Logo1.bin"
#define LOGO_WORK_BLOCK "\\Data\\QZ01_Logo.bin"
#define LOGO_WORK_RAW TEXT("\\Data\\temp.raw")

#define LOGO_CHECKED_BLOCK_SIZE "0x40000"          // the checksummed block: 262,144 bytes
#define LOGO_BLOCK_CHECKSUM_AT "0x3FFFC"   // its last word holds the checksum
#define LOGO_UPGRADE_MAX 0x200000          // UPgradeImage hands on at most 2 MiB
#define LOGO_VERIFY_CHUNK 0x200000         // VerifyLogoChecksum reads 2 MiB at a time

// Results of ResetLogo besides the converters' own codes.
#define RESETLOGO_OK 0
#define RESETLOGO_NO_ROUTE 1
#define RESETLOGO_BAD_MODE 3
#define RESETLOGO_CHECKSUM 4
#define RESETLOGO_STORE_FAILED 5
#define RESETLOGO_NO_MEMORY 12

// The route a platform kind's logo takes (the table above), for ResetLogo
// and for the host tools that prepare logos.
#define LOGO_ROUTE_NONE 0    // no route: ResetLogo gives RESETLOGO_NO_ROUTE
#define LOGO_ROUTE_FILE32 1  // BmpToRaw32: exactly the screen's size, 0x00RRGGBB
#define LOGO_ROUTE_RAW16 2   // BmpToRaw at LOGO_RAW_BPP: at most the screen's size, RGB565
#define LOGO_RAW_BPP 16
int LogoRouteOf(int kind);

// Replaces the boot logo from the BMP at `bmpPath` (ANSI code page).
// 0 for success; see the result table above and the converters' codes.
int ResetLogo(const char* bmpPath, unsigned int mode);

// Stores the content of the prepared logo file `path` (ANSI) through
// WriteLogoToFlash; only its first 2 MiB. 1 when stored, else 0.
int UPgradeImage(const char* path);

// 1 when the checksummed logo block at `path` (ANSI) is intact, else 0.
int VerifyLogoChecksum(const char* path);
