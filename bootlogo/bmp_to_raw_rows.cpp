// bmp_to_raw_rows.cpp - BMP headers and the row loop of the converters.
//
// Rows are stored bottom-up and written top-down. The loop reads a block of
// consecutive stored rows with one seek and one read, converts them in
// reverse into an output block and writes that with one write (the callers
// make both streams unbuffered, so each is one system call): a full-screen
// logo costs a few dozen calls instead of two per row, while memory stays
// bounded by the block, never the whole picture.
#include "bmp_to_raw_rows.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace ce;

namespace {

// Bytes of stored rows (and of output rows) handled per read and per write.
constexpr std::uint64_t kBlockBytes = 64 * 1024;
// Larger working buffers are refused like a failed allocation.
constexpr std::uint64_t kBufferLimit = 256u * 1024 * 1024;

WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }
DWORD Dword(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

// Reads `size` bytes, zero-filling what the file does not deliver.
void ReadBytes(FILE* file, BYTE* buf, size_t size) {
  size_t got = std::fread(buf, 1, size, file);
  if (got < size) std::memset(buf + got, 0, size - got);
}

// One blue, green, red pixel into the output; returns the next output byte.
template <RAW_FORMAT F>
inline BYTE* PutBgr(BYTE* o, BYTE b, BYTE g, BYTE r) {
  if constexpr (F == RAW_RGB565) {
    const unsigned v = (r & 0xF8u) << 8 | (g & 0xFCu) << 3 | b >> 3;
    o[0] = static_cast<BYTE>(v);
    o[1] = static_cast<BYTE>(v >> 8);
    return o + 2;
  } else {
    o[0] = b;
    o[1] = g;
    o[2] = r;
    if constexpr (F == RAW_BGR24) return o + 3;
    o[3] = 0;
    return o + 4;
  }
}

// One stored row (its first `width` pixels) into one output row.
template <RAW_FORMAT F>
void ConvertRow(const BYTE* in, BYTE* o, LONG width, WORD bitCount, WORD16_RULE rule,
                const BYTE* palette) {
  switch (bitCount) {
    case 1:
      for (LONG x = 0; x < width; ++x) {
        const BYTE* e = palette + 4 * ((in[x >> 3] >> (7 - (x & 7))) & 1);
        o = PutBgr<F>(o, e[0], e[1], e[2]);
      }
      break;
    case 4:
      for (LONG x = 0; x < width; ++x) {
        const BYTE* e = palette + 4 * ((in[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF);
        o = PutBgr<F>(o, e[0], e[1], e[2]);
      }
      break;
    case 8:
      for (LONG x = 0; x < width; ++x) {
        const BYTE* e = palette + 4 * in[x];
        o = PutBgr<F>(o, e[0], e[1], e[2]);
      }
      break;
    case 16:
      if constexpr (F == RAW_RGB565) {
        if (rule == WORD16_COPY || rule == WORD16_AS_RGB565) {
          std::memcpy(o, in, static_cast<size_t>(width) * 2);
        } else {
          for (LONG x = 0; x < width; ++x, in += 2, o += 2) {
            const unsigned p = Word(in);
            const unsigned v = (p & 0x001Fu) | (p & 0xFFE0u) << 1;  // cut to 16 bits below
            o[0] = static_cast<BYTE>(v);
            o[1] = static_cast<BYTE>(v >> 8);
          }
        }
      } else if (rule == WORD16_AS_X1R5G5B5 || rule == WORD16_555_TO_565) {
        for (LONG x = 0; x < width; ++x, in += 2) {
          const unsigned p = Word(in);
          o = PutBgr<F>(o, static_cast<BYTE>((p & 0x1F) << 3), static_cast<BYTE>(((p >> 5) & 0x1F) << 3),
                        static_cast<BYTE>(((p >> 10) & 0x1F) << 3));
        }
      } else {
        for (LONG x = 0; x < width; ++x, in += 2) {
          const unsigned p = Word(in);
          o = PutBgr<F>(o, static_cast<BYTE>((p & 0x1F) << 3), static_cast<BYTE>(((p >> 5) & 0x3F) << 2),
                        static_cast<BYTE>(((p >> 11) & 0x1F) << 3));
        }
      }
      break;
    case 24:
      for (LONG x = 0; x < width; ++x, in += 3) o = PutBgr<F>(o, in[0], in[1], in[2]);
      break;
    case 32:
      for (LONG x = 0; x < width; ++x, in += 4) o = PutBgr<F>(o, in[0], in[1], in[2]);
      break;
    default:
      break;
  }
}

using ROW_CONVERTER = void (*)(const BYTE*, BYTE*, LONG, WORD, WORD16_RULE, const BYTE*);

ROW_CONVERTER ConverterFor(RAW_FORMAT format) {
  switch (format) {
    case RAW_RGB565: return ConvertRow<RAW_RGB565>;
    case RAW_BGR24: return ConvertRow<RAW_BGR24>;
    default: return ConvertRow<RAW_XRGB32>;
  }
}

size_t PixelBytes(RAW_FORMAT format) {
  return format == RAW_RGB565 ? 2 : format == RAW_BGR24 ? 3 : 4;
}

// Reads `size` bytes of stored rows at `offset`; what lies beyond the end
// of the file (or beyond what a seek can reach) reads as zero bytes.
void ReadStoredRows(FILE* bmp, std::uint64_t offset, BYTE* buf, size_t size) {
  if (offset > static_cast<std::uint64_t>(LONG_MAX) ||
      std::fseek(bmp, static_cast<long>(offset), SEEK_SET) != 0) {
    std::memset(buf, 0, size);
    return;
  }
  ReadBytes(bmp, buf, size);
}

}  // namespace

void ReadBmpFileHeader(FILE* bmp, BMP_FILE_HEADER& header) {
  BYTE b[BMP_FILE_HEADER_SIZE];
  ReadBytes(bmp, b, sizeof b);
  header.bfType = Word(b);
  header.bfSize = Dword(b + 2);
  header.bfReserved1 = Word(b + 6);
  header.bfReserved2 = Word(b + 8);
  header.bfOffBits = Dword(b + 10);
}

void ReadBmpInfoHeader(FILE* bmp, BMP_INFO_HEADER& header) {
  BYTE b[BMP_INFO_HEADER_SIZE];
  ReadBytes(bmp, b, sizeof b);
  header.biSize = Dword(b);
  header.biWidth = static_cast<LONG>(Dword(b + 4));
  header.biHeight = static_cast<LONG>(Dword(b + 8));
  header.biPlanes = Word(b + 12);
  header.biBitCount = Word(b + 14);
  header.biCompression = Dword(b + 16);
  header.biSizeImage = Dword(b + 20);
  header.biXPelsPerMeter = static_cast<LONG>(Dword(b + 24));
  header.biYPelsPerMeter = static_cast<LONG>(Dword(b + 28));
  header.biClrUsed = Dword(b + 32);
  header.biClrImportant = Dword(b + 36);
}

bool IsBmpBitCount(WORD bitCount) {
  switch (bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: return true;
    default: return false;
  }
}

int ConvertBmpRows(const BMP_CONVERSION& c) {
  // A picture without pixels has no rows to write. A width of zero or less
  // must not reach the row arithmetic: it would size the buffers from a
  // negative number.
  if (c.width <= 0 || c.height <= 0) return 0;

  const std::uint64_t width = static_cast<std::uint64_t>(c.width);
  const std::uint64_t rowBytes = (width * c.bitCount + 31) / 32 * 4;
  const std::uint64_t outRowBytes = width * PixelBytes(c.format);
  std::uint64_t rowsPerBlock = kBlockBytes / (rowBytes > outRowBytes ? rowBytes : outRowBytes);
  if (rowsPerBlock == 0) rowsPerBlock = 1;
  if (rowsPerBlock > static_cast<std::uint64_t>(c.height)) rowsPerBlock = static_cast<std::uint64_t>(c.height);
  if (rowsPerBlock * rowBytes > kBufferLimit || rowsPerBlock * outRowBytes > kBufferLimit)
    return 12;

  BYTE* rows = static_cast<BYTE*>(std::malloc(static_cast<size_t>(rowsPerBlock * rowBytes)));
  BYTE* out = static_cast<BYTE*>(std::malloc(static_cast<size_t>(rowsPerBlock * outRowBytes)));
  if (!rows || !out) {
    std::free(rows);
    std::free(out);
    return 12;
  }

  // The palette always has 2^bpp entries at offset 54, whatever the colour
  // counts say; entries a short file lacks stay black.
  BYTE palette[4 * 256];
  std::memset(palette, 0, sizeof palette);
  if (c.bitCount <= 8 && std::fseek(c.bmp, BMP_PALETTE_OFFSET, SEEK_SET) == 0)
    ReadBytes(c.bmp, palette, static_cast<size_t>(4u << c.bitCount));

  const ROW_CONVERTER convert = ConverterFor(c.format);
  const LONG height = c.height;
  for (LONG r = 0; r < height;) {
    const LONG k = static_cast<LONG>(
        rowsPerBlock < static_cast<std::uint64_t>(height - r) ? rowsPerBlock : static_cast<std::uint64_t>(height - r));
    // Output rows r .. r+k-1 are the stored rows height-r-k .. height-1-r,
    // which lie one after the other in the file.
    const std::uint64_t firstStored = static_cast<std::uint64_t>(height - r - k);
    ReadStoredRows(c.bmp, c.dataOffset + firstStored * rowBytes, rows, static_cast<size_t>(k * rowBytes));
    BYTE* o = out;
    for (LONG j = 0; j < k; ++j, o += outRowBytes)
      convert(rows + static_cast<size_t>(k - 1 - j) * rowBytes, o, c.width, c.bitCount, c.word16, palette);
    std::fwrite(out, 1, static_cast<size_t>(k * outRowBytes), c.raw);
    r += k;
  }

  std::free(rows);
  std::free(out);
  return 0;
}
