// bmp_to_raw32.cpp - BmpToRaw32: a BMP exactly the screen's size into
// 0x00RRGGBB pixels, reported on standard output.
#include <cstdio>

#include "bootlogo/bmp_to_raw.h"
#include "bmp_to_raw_rows.h"
#include "ce/crt.h"
#include "ce/device.h"

using namespace ce;

// ce::fopen is named in full: the host C library declares a global fopen too.

namespace {

// One message on standard output, flushed at once: the launcher stays
// resident after its pass, so a buffered line would never be seen.
void Print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// Reads one little-endian field of `size` bytes; missing bytes read as zero.
DWORD ReadField(FILE* file, size_t size) {
  BYTE b[4] = {0, 0, 0, 0};
  std::fread(b, 1, size, file);
  return static_cast<DWORD>(b[0]) | static_cast<DWORD>(b[1]) << 8 | static_cast<DWORD>(b[2]) << 16 |
         static_cast<DWORD>(b[3]) << 24;
}

}  // namespace

int BmpToRaw32(const char* bmpPath, const char* rawPath) {
  FILE* bmp = ce::fopen(bmpPath, "rb");
  if (!bmp) {
    Print("\nInput File Can't open !\a\n");
    return BMPRAW_NO_BMP;
  }
  std::setvbuf(bmp, nullptr, _IONBF, 0);  // rows are read in blocks of their own

  BMP_FILE_HEADER fileHeader;
  fileHeader.bfType = static_cast<WORD>(ReadField(bmp, 2));
  fileHeader.bfSize = ReadField(bmp, 4);
  fileHeader.bfReserved1 = static_cast<WORD>(ReadField(bmp, 2));
  fileHeader.bfReserved2 = static_cast<WORD>(ReadField(bmp, 2));
  fileHeader.bfOffBits = ReadField(bmp, 4);
  if (fileHeader.bfType != BMP_SIGNATURE) {
    Print("\nInput File Can't open !\a\n");
    std::fclose(bmp);
    return BMPRAW_NOT_BMP;
  }

  BMP_INFO_HEADER info;
  ReadBmpInfoHeader(bmp, info);
  if (info.biWidth != GetSystemMetrics(SM_CXSCREEN) || info.biHeight != GetSystemMetrics(SM_CYSCREEN)) {
    std::fclose(bmp);
    return BMPRAW_BAD_SIZE;
  }
  if (!IsBmpBitCount(info.biBitCount)) {
    Print("\nColor depth invalid!\n Only process 1Bpp,4Bpp, 8Bpp,16Bpp,24Bpp,32Bpp bitmap!\a\n");
    std::fclose(bmp);
    return BMPRAW_BAD_DEPTH;
  }

  FILE* raw = ce::fopen(rawPath, "wb");
  if (!raw) {
    Print("Output File Craete Error!\a\n");
    std::fclose(bmp);
    return BMPRAW_NO_RAW;
  }
  std::setvbuf(raw, nullptr, _IONBF, 0);

  BMP_CONVERSION conversion;
  conversion.bmp = bmp;
  conversion.raw = raw;
  conversion.width = info.biWidth;
  conversion.height = info.biHeight;
  conversion.bitCount = info.biBitCount;
  conversion.dataOffset = fileHeader.bfOffBits;
  conversion.format = RAW_XRGB32;
  conversion.word16 = WORD16_AS_X1R5G5B5;  // 16-bit pixels are always read as X1R5G5B5 here
  const int result = ConvertBmpRows(conversion);
  if (result == BMPRAW_NO_MEMORY) Print("\nNo enough memory!\a\n");

  std::fclose(raw);
  std::fclose(bmp);
  return result;
}
