// bmp_to_raw.h - the boot logo's BMP converters.
//
// Both turn a BMP file (1, 4, 8, 16, 24 or 32 bits per pixel, rows stored
// bottom-up) into a raw file for the logo storage: no header, top row
// first, exactly width pixels per row. BmpToRaw writes RGB565 (16-bit
// little-endian words) or 0x00RRGGBB (32-bit words) and reports to the
// kernel debug log; BmpToRaw32 always writes 0x00RRGGBB and prints its
// messages to standard output.
#pragma once

#include "ce/types.h"

// ---- results ----------------------------------------------------------------------
constexpr int BMPRAW_OK = 0;             // converted
constexpr int BMPRAW_NO_BMP = 1;         // the BMP cannot be opened
constexpr int BMPRAW_NOT_BMP = 2;        // the signature is not "BM"
constexpr int BMPRAW_BAD_SIZE = 3;       // larger than the screen (BmpToRaw), not the screen's size (BmpToRaw32)
constexpr int BMPRAW_NO_RAW = 9;         // the raw file cannot be created
constexpr int BMPRAW_BAD_DEPTH = 11;     // bit depth not 1/4/8/16/24/32, or output depth not 16/24/32
constexpr int BMPRAW_NO_MEMORY = 12;     // a working buffer cannot be obtained

// Converts the BMP at bmpPath into rawPath with outBpp output bits per pixel:
// 16 (RGB565), 32 (0x00RRGGBB) or 24 (the bytes blue, green, red). The
// bitmap may be at most as large as the screen.
int BmpToRaw(const ce::WCHAR* bmpPath, const ce::WCHAR* rawPath, int outBpp);

// Converts the BMP at bmpPath into 0x00RRGGBB pixels in rawPath; both paths
// are ANSI (code page 936). The bitmap must be exactly as large as the
// screen.
int BmpToRaw32(const char* bmpPath, const char* rawPath);
