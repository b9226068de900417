// bmp_to_raw_rows.h - what both BMP converters share: the BMP headers and
// the row loop that turns stored rows into raw rows.
#pragma once

#include <cstdio>

#include "ce/types.h"

// ---- BMP headers (decoded from their little-endian bytes) ---------------------
constexpr ce::WORD BMP_SIGNATURE = 0x4D42;     // "BM"
constexpr ce::DWORD BMP_FILE_HEADER_SIZE = 14;  // bytes on disk
constexpr ce::DWORD BMP_INFO_HEADER_SIZE = 40;  // bytes read, whatever biSize says
constexpr long BMP_PALETTE_OFFSET = 54;         // the palette always starts here

struct BMP_FILE_HEADER {
  ce::WORD bfType;       // signature, BMP_SIGNATURE
  ce::DWORD bfSize;      // file size (not used)
  ce::WORD bfReserved1;  // not used
  ce::WORD bfReserved2;  // not used
  ce::DWORD bfOffBits;   // byte offset of the first stored row
};

struct BMP_INFO_HEADER {
  ce::DWORD biSize;          // info header size
  ce::LONG biWidth;          // pixels per row
  ce::LONG biHeight;         // rows, stored bottom-up
  ce::WORD biPlanes;         // not used
  ce::WORD biBitCount;       // stored bits per pixel
  ce::DWORD biCompression;   // not examined
  ce::DWORD biSizeImage;     // only logged
  ce::LONG biXPelsPerMeter;  // not used
  ce::LONG biYPelsPerMeter;  // not used
  ce::DWORD biClrUsed;       // not used: a palette always has 2^bpp entries
  ce::DWORD biClrImportant;  // not used
};

// Reads the 14-byte file header from the current position in one read.
// Bytes a short file does not hold read as zero.
void ReadBmpFileHeader(FILE* bmp, BMP_FILE_HEADER& header);
// Reads the 40-byte info header from the current position, zero-filled as above.
void ReadBmpInfoHeader(FILE* bmp, BMP_INFO_HEADER& header);
// True for 1, 4, 8, 16, 24 and 32 bits per pixel.
bool IsBmpBitCount(ce::WORD bitCount);

// ---- the row loop -----------------------------------------------------------------
enum RAW_FORMAT {
  RAW_RGB565,  // 16-bit little-endian words, bits 15-11 red, 10-5 green, 4-0 blue
  RAW_BGR24,   // the bytes blue, green, red
  RAW_XRGB32,  // 32-bit little-endian words 0x00RRGGBB
};

// How a 16-bit stored pixel word is read.
enum WORD16_RULE {
  WORD16_COPY,           // copied unchanged (RAW_RGB565 only)
  WORD16_555_TO_565,     // X1R5G5B5 rewritten as RGB565 (RAW_RGB565 only)
  WORD16_AS_RGB565,      // read as RGB565 and expanded (RAW_BGR24, RAW_XRGB32)
  WORD16_AS_X1R5G5B5,    // read as X1R5G5B5 and expanded (RAW_BGR24, RAW_XRGB32)
};

struct BMP_CONVERSION {
  FILE* bmp;             // the BMP, open for reading
  FILE* raw;             // the raw file, open for writing
  ce::LONG width;        // pixels per row
  ce::LONG height;       // rows; none are converted when <= 0
  ce::WORD bitCount;     // stored bits per pixel (already checked)
  ce::DWORD dataOffset;  // byte offset of the first stored row
  RAW_FORMAT format;     // what is written
  WORD16_RULE word16;    // how 16-bit stored pixels are read
};

// Obtains the working buffers, reads the palette (1, 4 and 8 bits) and
// writes every row of the picture, top row first. Returns 0, or 12 when a
// buffer cannot be had (nothing written then). Rows that lie beyond the end
// of the file are converted from zero bytes.
int ConvertBmpRows(const BMP_CONVERSION& conversion);
