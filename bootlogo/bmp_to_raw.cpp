// bmp_to_raw.cpp - BmpToRaw: a BMP no larger than the screen into RGB565 or
// 0x00RRGGBB pixels, reported in the kernel debug log.
#include "bootlogo/bmp_to_raw.h"

#include <cstdint>
#include <cstdio>

#include "bmp_to_raw_rows.h"
#include "ce/crt.h"
#include "ce/debug.h"
#include "ce/device.h"

using namespace ce;

int BmpToRaw(const WCHAR* bmpPath, const WCHAR* rawPath, int outBpp) {
  NKDbgPrintfW(TEXT("BmpToRaw: open %s \r\n"), bmpPath);
  FILE* bmp = _wfopen(bmpPath, TEXT("rb"));
  if (!bmp) {
    NKDbgPrintfW(TEXT("BmpToRaw: cannot open bmp file! \r\n"));
    return BMPRAW_NO_BMP;
  }
  std::setvbuf(bmp, nullptr, _IONBF, 0);  // rows are read in blocks of their own

  BMP_FILE_HEADER fileHeader;
  ReadBmpFileHeader(bmp, fileHeader);
  if (fileHeader.bfType != BMP_SIGNATURE) {
    NKDbgPrintfW(TEXT("BmpToRaw: bmp file error! \r\n"));
    std::fclose(bmp);
    return BMPRAW_NOT_BMP;
  }

  BMP_INFO_HEADER info;
  ReadBmpInfoHeader(bmp, info);
  // Signed comparisons: a negative height (rows stored top-down) passes and
  // converts no row.
  if (info.biWidth > GetSystemMetrics(SM_CXSCREEN) || info.biHeight > GetSystemMetrics(SM_CYSCREEN)) {
    NKDbgPrintfW(TEXT("BmpToRaw: bmp file size error! \r\n"));
    std::fclose(bmp);
    return BMPRAW_BAD_SIZE;
  }
  NKDbgPrintfW(TEXT("BmpToRaw: file size=%d! \r\n"), static_cast<int>(info.biSizeImage));
  if (!IsBmpBitCount(info.biBitCount)) {
    NKDbgPrintfW(TEXT("BmpToRaw: color depth invalid! \r\n"));
    std::fclose(bmp);
    return BMPRAW_BAD_DEPTH;
  }

  FILE* raw = _wfopen(rawPath, TEXT("wb"));
  if (!raw) {
    NKDbgPrintfW(TEXT("BmpToRaw: create raw file error! \r\n"));
    std::fclose(bmp);
    return BMPRAW_NO_RAW;
  }
  std::setvbuf(raw, nullptr, _IONBF, 0);
  // The output depth is checked only now, so the raw file stays behind
  // empty; the logo update flow removes it.
  if (outBpp != 16 && outBpp != 24 && outBpp != 32) {
    NKDbgPrintfW(TEXT("BmpToRaw: not support !\r\n"));
    std::fclose(raw);
    std::fclose(bmp);
    return BMPRAW_BAD_DEPTH;
  }

  BMP_CONVERSION conversion;
  conversion.bmp = bmp;
  conversion.raw = raw;
  conversion.width = info.biWidth;
  conversion.height = info.biHeight;
  conversion.bitCount = info.biBitCount;
  conversion.dataOffset = fileHeader.bfOffBits;
  conversion.format = outBpp == 16 ? RAW_RGB565 : outBpp == 24 ? RAW_BGR24 : RAW_XRGB32;
  // 16-bit pixels right behind the info header carry no colour masks: they
  // are X1R5G5B5 and need rewriting into RGB565. With masks between header
  // and pixels they already are RGB565.
  if (outBpp == 16)
    conversion.word16 = static_cast<std::uint64_t>(fileHeader.bfOffBits) ==
                                BMP_FILE_HEADER_SIZE + static_cast<std::uint64_t>(info.biSize)
                            ? WORD16_555_TO_565
                            : WORD16_COPY;
  else
    conversion.word16 = WORD16_AS_RGB565;
  const int result = ConvertBmpRows(conversion);

  std::fclose(raw);
  std::fclose(bmp);
  return result;
}
