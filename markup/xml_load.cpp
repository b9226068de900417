// xml_load.cpp - LoadFile: a file of code page 936 text, whole or as a
// scrambled slice of an install package, into the document.
//
// Sections: chunk boundaries, one chunk, reading, LoadFile.
//
// The file is read in chunks and each chunk is unscrambled and converted
// straight into the document text, so no second copy of the whole file is
// ever held; a double-byte character cut by a chunk end is carried into the
// next chunk.
#include <stdlib.h>
#include <string.h>

#include "ce/crt.h"
#include "char_class.h"
#include "markup/scramble.h"
#include "markup/xml_document.h"

using namespace ce;

namespace {

constexpr DWORD kChunkBytes = 64 * 1024;  // bytes read and converted at a time
#if QZ_MARKUP_SSE2
constexpr DWORD kPlainStep = 4 * 1024;    // bytes unscrambled ahead of the conversion
#endif

// ---- chunk boundaries ---------------------------------------------------------------------

// 1 when the last of `n` bytes is the lead byte of a double-byte character
// whose trail byte has not been read yet, else 0. A byte below 0x40 is never
// part of a double-byte character in code page 936, so the pairs are counted
// from the last such byte. Bytes from `plain` on are still scrambled and are
// read with `key` added.
DWORD DanglingLeadByte(const BYTE* bytes, DWORD n, DWORD plain, BYTE key) {
  auto at = [&](DWORD i) { return i < plain ? bytes[i] : static_cast<BYTE>(bytes[i] + key); };
  DWORD from = n;
  while (from > 0 && at(from - 1) >= 0x40) --from;
  DWORD i = from;
  while (i < n) i += (at(i) >= 0x81 && at(i) <= 0xFE) ? 2 : 1;
  return i > n ? 1 : 0;
}

// ---- one chunk ------------------------------------------------------------------------------

// Converts the bytes of one chunk into the text. Runs of ASCII bytes are
// widened here (they are nearly all of a manifest, and the code page
// conversion takes several times as long per byte); each run of other bytes
// goes to MultiByteToWideChar on its own. A run ends where the converter
// would end it, so the result is the same as converting the whole chunk at
// once. Scrambled bytes are unscrambled in place a few KB ahead of the
// conversion, so they are still in the first-level cache when widened.
class ChunkConverter {
 public:
  ChunkConverter(BYTE* bytes, DWORD plain, BYTE key, WCHAR* out, LONG room)
      : p_(bytes), plain_(plain), key_(key), out_(out), room_(room) {}

  // Converts bytes [0, n) and returns the units made; `*sawNul` tells
  // whether a NUL byte was among them.
  LONG Convert(DWORD n, bool* sawNul) {
    LONG made = 0;
    DWORD i = 0;
    bool nul = false;
    while (i < n) {
      i = WidenAscii(i, n, &made, &nul);
      if (i >= n) break;
      // A run of characters that start with a high byte. A trail byte may be
      // 0x40..0x7E, so the run steps over whole pairs and ends only where an
      // ASCII byte starts a character.
      DWORD end = i;
      while (end < n) {
        MakePlain(end + 2 < n ? end + 2 : n);
        if (p_[end] < 0x80) break;
        end += (p_[end] >= 0x81 && p_[end] <= 0xFE && end + 1 < n) ? 2 : 1;
      }
      const int length = static_cast<int>(end - i);
      if (memchr(p_ + i, 0, static_cast<size_t>(length)) != NULL) nul = true;
      made += MultiByteToWideChar(936, 0, reinterpret_cast<const char*>(p_ + i), length,
                                  out_ + made, room_ - made);
      i = end;
    }
    *sawNul = nul;
    return made;
  }

  // Unscrambles bytes up to `upTo` (a no-op for plain text).
  void MakePlain(DWORD upTo) {
    if (upTo <= plain_) return;
    BYTE* q = p_;
    const BYTE key = key_;
    DWORD i = plain_;
#if QZ_MARKUP_SSE2
    const __m128i vk = _mm_set1_epi8(static_cast<char>(key));
    for (; i + 16 <= upTo; i += 16) {
      __m128i* b = reinterpret_cast<__m128i*>(q + i);
      _mm_storeu_si128(b, _mm_add_epi8(_mm_loadu_si128(b), vk));
    }
#endif
    for (; i < upTo; ++i) q[i] = static_cast<BYTE>(q[i] + key);
    plain_ = upTo;
  }

 private:
  // Widens the ASCII bytes from `i` on, up to the first other byte or `n`;
  // returns where they end. Adds the units to `*made`.
  DWORD WidenAscii(DWORD i, DWORD n, LONG* made, bool* nul) {
    WCHAR* o = out_ + *made - static_cast<LONG>(i);  // o[k] is the unit of byte k
#if QZ_MARKUP_SSE2
    const __m128i zero = _mm_setzero_si128();
    __m128i zeros = zero;
    while (i + 16 <= n) {
      if (i + 16 > plain_) {
        const DWORD ahead = i + kPlainStep;
        MakePlain(ahead < n ? ahead : n);
      }
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + i));
      // Sixteen units are stored even when fewer bytes are ASCII: the units
      // past the run are overwritten later, and there is room for them since
      // no byte makes more than one unit.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i + 8), _mm_unpackhi_epi8(v, zero));
      const int high = _mm_movemask_epi8(v);
      if (high != 0) {
        const DWORD k = static_cast<DWORD>(__builtin_ctz(static_cast<unsigned>(high)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) & ((1u << k) - 1)) *nul = true;
        i += k;
        *made = static_cast<LONG>(o + i - out_);
        if (_mm_movemask_epi8(zeros)) *nul = true;
        return i;
      }
      zeros = _mm_or_si128(zeros, _mm_cmpeq_epi8(v, zero));
      i += 16;
    }
    if (_mm_movemask_epi8(zeros)) *nul = true;
#endif
    MakePlain(n);
    while (i < n && p_[i] < 0x80) {
      if (p_[i] == 0) *nul = true;
      o[i] = p_[i];
      ++i;
    }
    *made = static_cast<LONG>(o + i - out_);
    return i;
  }

  BYTE* p_;     // the chunk's bytes
  DWORD plain_; // bytes before this one are unscrambled
  BYTE key_;    // added to a stored byte to unscramble it (0 for plain files)
  WCHAR* out_;  // where the chunk's units go
  LONG room_;   // units `out_` can take
};

}  // namespace

// ---- reading ----------------------------------------------------------------------------------

bool XmlDocument::ReadTextFile(HANDLE file, LONG offset, LONG size) {
  // A new text: a copy of this document may still hold the old one.
  auto text = std::make_shared<CString>();
  text_ = text;
  DWORD fileSize = GetFileSize(file, NULL);
  if (fileSize == INVALID_FILE_SIZE || fileSize > 0x3FFFFFFF) fileSize = 0x3FFFFFFF;
  DWORD count;  // bytes to read
  if (offset > 0) {
    SetFilePointer(file, offset, NULL, FILE_BEGIN);
    // Only the bytes the file holds from the offset are read and converted.
    const DWORD left = fileSize > static_cast<DWORD>(offset) ? fileSize - offset : 0;
    count = size > 0 ? static_cast<DWORD>(size) : 0;
    if (count > left) count = left;
  } else {
    count = fileSize;
  }
  const BYTE key = offset > 0 ? kPackageScramble : 0;

  DWORD bytesRead = 0;  // bytes read and converted
  LONG converted = 0;   // wide characters produced
  LONG kept = -1;       // where the text ends at a NUL character, -1 when none
  if (count > 0) {
    // The units go straight into the text, which has room for one unit per
    // byte read and is not cleared first: each unit is written once.
    BYTE* chunk = static_cast<BYTE*>(ce::malloc(kChunkBytes + 1));
    WCHAR* units = chunk ? text->GetBufferForOverwrite(static_cast<int>(count)) : NULL;
    DWORD carry = 0;  // a lead byte kept back from the last chunk (already plain)
    while (units && bytesRead < count) {
      const DWORD want = count - bytesRead < kChunkBytes ? count - bytesRead : kChunkBytes;
      DWORD got = 0;
      if (!ReadFile(file, chunk + carry, want, &got, NULL) || got == 0) break;
      bytesRead += got;
      const DWORD n = carry + got;
      const bool last = bytesRead >= count || got < want;
      const DWORD hold = last ? 0 : DanglingLeadByte(chunk, n, carry, key);
      const DWORD length = n - hold;
      // No byte makes more than one unit, so the bytes still to come fit.
      ChunkConverter converter(chunk, key ? carry : n, key, units + converted,
                               static_cast<LONG>(count) - converted);
      if (length > 0) {
        bool sawNul = false;
        const LONG made = converter.Convert(length, &sawNul);
        if (kept < 0 && sawNul) {
          for (LONG i = 0; i < made; ++i) {
            if (units[converted + i] == 0) {
              kept = converted + i;
              break;
            }
          }
        }
        converted += made;
      }
      if (hold) {
        converter.MakePlain(n);
        chunk[0] = chunk[n - 1];
      }
      carry = hold;
      if (got < want) break;
    }
    if (units) text->ReleaseBuffer(static_cast<int>(kept >= 0 ? kept : converted));
    free(chunk);
  }
  resultMessage_.Format(TEXT("%s%d bytes to %d wide chars"), TEXT(""), static_cast<int>(bytesRead),
                        static_cast<int>(converted));
  return true;
}

// ---- LoadFile ------------------------------------------------------------------------------------

bool XmlDocument::LoadFile(const WCHAR* path, LONG offset, LONG size) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;  // the document stays as it was
  ReadTextFile(file, offset, size);
  CloseHandle(file);
  return Parse();
}
