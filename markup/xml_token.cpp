// xml_token.cpp - NextToken and the scanner helpers.
//
// Sections: scan primitives, error and closing helpers, DOCTYPE, NextToken,
// scanner helpers.
//
// Every loop runs forward over the NUL-terminated text and stops on the NUL
// at the latest; the only look-back is at the two characters before a '>'
// that may close a comment, CDATA section or processing instruction.
#include "markup/xml_token.h"

#include <string.h>

#include "char_class.h"

#if QZ_MARKUP_SSE2 && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

using namespace ce;
using namespace markup_detail;

namespace {

// ---- scan primitives ------------------------------------------------------------------

// From `p`, the first '>' whose one unit before (`two` false: c2) or two
// units before (`two` true: c1 c2) complete a closing delimiter ("--", "]]",
// "?"); -1 when the text ends first.
LONG ScanToCloser(const WCHAR* t, LONG p, WCHAR c1, WCHAR c2, bool two) {
  for (;;) {
    p = FindAny3(t, p, u'>', u'>', u'>');
    if (t[p] == 0) return -1;
    if (two ? (t[p - 2] == c1 && t[p - 1] == c2) : t[p - 1] == c2) return p;
    ++p;
  }
}

#if QZ_MARKUP_SSE2
// One step of the quoted scan over a block of `W` units (16 or 32): bit k
// of each mask stands for unit k (quote, apostrophe, '>', NUL). Returns the
// unit of the closing '>', -1 when the text ends first, or W to go on.
// A block with double quotes only (the usual attribute values) is settled
// without a branch per quote: a running XOR of the quote bits marks the
// units inside quotes. Other blocks take their bits in order.
template <int W>
inline int QuotedBlock(unsigned mq, unsigned ma, unsigned mg, unsigned mz, WCHAR& quote) {
  constexpr unsigned kAll = W == 32 ? ~0u : (1u << W) - 1;
  if ((ma | mz) == 0 && quote != u'\'') {
    unsigned inside = mq;  // bit k: an odd number of quotes up to unit k
    inside ^= inside << 1;
    inside ^= inside << 2;
    inside ^= inside << 4;
    inside ^= inside << 8;
    if (W == 32) inside ^= inside << 16;
    const bool odd = (inside >> (W - 1)) & 1;
    if (quote != 0) inside = ~inside;
    const unsigned gt = mg & ~inside & kAll;
    if (gt != 0) return __builtin_ctz(gt);
    if (odd) quote = quote != 0 ? 0 : u'"';
    return W;
  }
  unsigned events = mq | ma | mg | mz;
  while (events != 0) {
    const unsigned bit = events & (0u - events);
    if (mz & bit) return -1;
    if (quote == 0) {
      if (mg & bit) return __builtin_ctz(bit);
      quote = (mq & bit) ? u'"' : u'\'';
    } else if ((quote == u'"' ? mq : ma) & bit) {
      quote = 0;
    }
    events &= events - 1;
  }
  return W;
}

// One unit of the quoted scan, near the end of a page where a block load
// could touch the next page. Same results as QuotedBlock with W = 1.
inline int QuotedUnit(WCHAR c, WCHAR& quote) {
  if (c == 0) return -1;
  if (quote == 0) {
    if (c == u'>') return 0;
    if (c == u'"' || c == u'\'') quote = c;
  } else if (c == quote) {
    quote = 0;
  }
  return 1;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QZ_MARKUP_AVX2 1
// One bit per unit of v0:v1 (32 units) that equals the unit in `x`. packs
// interleaves the 128-bit lanes; the permute puts the units back in order.
__attribute__((target("avx2"), always_inline)) inline unsigned UnitBits32(__m256i v0, __m256i v1,
                                                                          __m256i x) {
  const __m256i packed = _mm256_packs_epi16(_mm256_cmpeq_epi16(v0, x), _mm256_cmpeq_epi16(v1, x));
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(packed, 0xD8)));
}

// Thirty-two units at a time on processors with AVX2 (checked at run time).
__attribute__((target("avx2"))) LONG ScanQuotedToGtAvx2(const WCHAR* t, LONG p) {
  const __m256i vq = _mm256_set1_epi16(u'"');
  const __m256i va = _mm256_set1_epi16(u'\'');
  const __m256i vg = _mm256_set1_epi16(u'>');
  const __m256i zero = _mm256_setzero_si256();
  WCHAR quote = 0;  // the open quote, 0 outside quotes
  const WCHAR* s = t + p;
  for (;;) {
    if ((reinterpret_cast<UINT_PTR>(s) & 4095) > 4096 - 64) {
      const int r = QuotedUnit(*s, quote);
      if (r < 0) return -1;
      if (r == 0) return static_cast<LONG>(s - t);
      ++s;
      continue;
    }
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 16));
    const int r = QuotedBlock<32>(UnitBits32(v0, v1, vq), UnitBits32(v0, v1, va),
                                  UnitBits32(v0, v1, vg), UnitBits32(v0, v1, zero), quote);
    if (r < 0) return -1;
    if (r < 32) return static_cast<LONG>(s - t) + r;
    s += 32;
  }
}

bool HasAvx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
  return has;
}
#endif
#endif

// From `p`, the '>' that closes a construct whose quotes are tracked (start
// tags, declarations); -1 when the text ends first. Inside quotes only the
// same quote (or the NUL) matters.
LONG ScanQuotedToGt(const WCHAR* t, LONG p) {
#if QZ_MARKUP_SSE2
#if QZ_MARKUP_AVX2
  if (HasAvx2()) return ScanQuotedToGtAvx2(t, p);
#endif
  const __m128i vq = _mm_set1_epi16(u'"');
  const __m128i va = _mm_set1_epi16(u'\'');
  const __m128i vg = _mm_set1_epi16(u'>');
  const __m128i zero = _mm_setzero_si128();
  WCHAR quote = 0;  // the open quote, 0 outside quotes
  const WCHAR* s = t + p;
  for (;;) {
    if ((reinterpret_cast<UINT_PTR>(s) & 4095) > 4096 - 32) {
      const int r = QuotedUnit(*s, quote);
      if (r < 0) return -1;
      if (r == 0) return static_cast<LONG>(s - t);
      ++s;
      continue;
    }
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
    const auto bits = [&](__m128i x) {
      return static_cast<unsigned>(
          _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(v0, x), _mm_cmpeq_epi16(v1, x))));
    };
    const int r = QuotedBlock<16>(bits(vq), bits(va), bits(vg), bits(zero), quote);
    if (r < 0) return -1;
    if (r < 16) return static_cast<LONG>(s - t) + r;
    s += 16;
  }
#else
  for (;;) {
    p = ScanToClass(t, p, CC_TAG_SPECIAL);
    const WCHAR c = t[p];
    if (c == u'>') return p;
    if (c == 0) return -1;
    // A quote: everything up to the same quote is plain, '>' included.
    ++p;
    while (t[p] != c && t[p] != 0) ++p;
    if (t[p] == 0) return -1;
    ++p;
  }
#endif
}

// From `p`, the first '>' (end tags do not track quotes); -1 at the end.
LONG ScanToGt(const WCHAR* t, LONG p) {
  p = FindAny3(t, p, u'>', u'>', u'>');
  return t[p] == u'>' ? p : -1;
}

// How an error token ends.
enum ErrorEnd { kEndsAfterGt, kEndsBeforeLt, kRunsOut };

// From `p`, the end of an error token: the first '>' outside quotes (then
// `*at` is that '>'), just before a '<' (then `*at` is the '<'), or the end
// of the text.
ErrorEnd ScanErrorEnd(const WCHAR* t, LONG p, LONG* at) {
  WCHAR quote = 0;
  for (;;) {
    p = ScanToClass(t, p, CC_ERROR_SPECIAL);
    const WCHAR c = t[p];
    if (c == 0) {
      *at = p;
      return kRunsOut;
    }
    if (c == u'<') {
      *at = p;
      return kEndsBeforeLt;
    }
    if (c == u'>') {
      if (quote == 0) {
        *at = p;
        return kEndsAfterGt;
      }
    } else if (quote == 0) {
      quote = c;
    } else if (quote == c) {
      quote = 0;
    }
    ++p;
  }
}

void SetIncorrect(Token& token, const WCHAR* what, LONG offset) {
  token.name.Format(TEXT("Incorrect %s at offset %d"), what, static_cast<int>(offset));
}

// ---- DOCTYPE --------------------------------------------------------------------------

// What a construct nested in a DOCTYPE did.
enum NestedEnd { kNestedClosed, kNestedEndsToken, kNestedRunsOut };

// Reads the construct that begins with the '<' at `p` inside a DOCTYPE.
// Closed: `*at` is its closing '>'. EndsToken: an error construct met a '<'
// at `*at` before its own '>'. `messageOffset` is the offset an error message
// quotes.
NestedEnd ReadNested(const WCHAR* t, LONG p, LONG messageOffset, Token& token, LONG* at) {
  const WCHAR c1 = t[p + 1];
  LONG gt = -1;
  const WCHAR* error = nullptr;
  LONG errorFrom = 0;
  if (HasClass(c1, CC_NAME_START)) {
    gt = ScanQuotedToGt(t, ScanToClass(t, p + 2, CC_TAG_NAME_STOP));
  } else if (c1 == u'/') {
    gt = ScanToGt(t, p + 2);
  } else if (c1 == u'?') {
    gt = ScanToCloser(t, p + 2, 0, u'?', false);
  } else if (c1 == u'!') {
    const WCHAR c2 = t[p + 2];
    if (c2 == u'-') {
      const WCHAR c3 = t[p + 3];
      if (c3 == u'-') {
        gt = ScanToCloser(t, p + 4, u'-', u'-', true);
      } else if (c3 != 0) {
        error = TEXT("comment tag");
        errorFrom = p + 4;
      }
    } else if (c2 == u'E' || c2 == u'A' || c2 == u'N') {
      gt = ScanQuotedToGt(t, p + 3);
    } else if (c2 != 0) {
      error = TEXT("! tag");  // also <![ and <!D: no CDATA or DOCTYPE in here
      errorFrom = p + 3;
    }
  } else if (c1 != 0) {
    error = TEXT("tag name character");
    errorFrom = p + 2;
  }
  if (error) {
    SetIncorrect(token, error, messageOffset);
    switch (ScanErrorEnd(t, errorFrom, at)) {
      case kEndsAfterGt: return kNestedClosed;
      case kEndsBeforeLt: return kNestedEndsToken;
      case kRunsOut: return kNestedRunsOut;
    }
  }
  if (gt < 0) return kNestedRunsOut;
  *at = gt;
  return kNestedClosed;
}

// The rest of a DOCTYPE from `p` (after "<!D"). Returns the token kind and
// sets `*end` to the offset after the token's last character.
LONG ReadDoctype(const WCHAR* t, LONG start, LONG p, Token& token, LONG* end) {
  LONG lastNestedGt = -1;  // the closing '>' of the last nested construct
  for (;;) {
    p = ScanToClass(t, p, CC_DOCTYPE_SPECIAL);
    const WCHAR c = t[p];
    if (c == u'>') {
      *end = p + 1;
      return TokenDeclaration;
    }
    if (c == 0) {
      *end = -1;
      return TokenError;
    }
    LONG at = 0;
    switch (ReadNested(t, p, lastNestedGt >= 0 ? lastNestedGt : start, token, &at)) {
      case kNestedClosed:
        lastNestedGt = at;
        p = at + 1;
        break;
      case kNestedEndsToken:
        *end = at;
        return TokenError;
      case kNestedRunsOut:
        *end = -1;
        return TokenError;
    }
  }
}

}  // namespace

// ---- NextToken ----------------------------------------------------------------------------

LONG NextToken(ScanCursor& cursor, Token& token) {
  const WCHAR* t = cursor.text;
  const LONG start = cursor.next;
  token.start = start;
  token.flags = 0;
  LONG p = start;
  WCHAR c = t ? t[p] : 0;
  LONG kind;
  LONG end;                           // offset after the token; -1 when it ran out
  const WCHAR* unterminated = TEXT("tag");  // what was open when the text ends

  if (c != u'<') {
    if (c == 0) {
      token.kind = TokenEndOfText;
      token.length = 0;
      return TokenEndOfText;
    }
    if (c < 128 && (kCharClass.bits[c] & CC_SPACE)) {
      p = ScanToClass(t, p + 1, CC_NOT_SPACE);
      c = t[p];
      if (c == u'<' || c == 0) {
        cursor.next = p;
        token.kind = TokenWhitespace;
        token.length = p - start;
        return TokenWhitespace;
      }
    }
    // Character data from p: up to a '<', or through the first '>' after
    // the character that began it.
    p = FindAny3(t, p + 1, u'<', u'>', u'<');
    if (t[p] == u'>') ++p;
    cursor.next = p;
    token.kind = TokenText;
    token.length = p - start;
    return TokenText;
  }

  const WCHAR c1 = t[p + 1];
  if (HasClass(c1, CC_NAME_START)) {
    // Start tag: the name, then on to the first '>' outside quotes.
    const LONG nameEnd = ScanToClass(t, p + 2, CC_TAG_NAME_STOP);
    const LONG n = nameEnd - (p + 1);
    WCHAR* buf = token.name.GetBufferSetLength(n);
    memcpy(buf, t + p + 1, static_cast<size_t>(n) * sizeof(WCHAR));
    const LONG gt = ScanQuotedToGt(t, nameEnd);
    kind = TokenStartTag;
    unterminated = TEXT("Element tag");
    if (gt < 0) {
      end = -1;
    } else {
      end = gt + 1;
      if (t[gt - 1] == u'/') {
        const LONG slash = gt - 1;
        const WCHAR before = t[slash - 1];
        if (slash == nameEnd || before == u'"' || before == u'\'' ||
            (before < 128 && (kCharClass.bits[before] & CC_SPACE)))
          token.flags = TokenEmptyElement;
      }
    }
  } else if (c1 == u'/') {
    // End tag: the name goes into the cursor; quotes are not tracked.
    const LONG nameEnd = ScanToClass(t, p + 2, CC_TAG_NAME_STOP);
    cursor.start = p + 2;
    cursor.end = nameEnd - 1;
    const LONG gt = ScanToGt(t, nameEnd);
    kind = TokenEndTag;
    unterminated = TEXT("Element end tag");
    end = gt < 0 ? -1 : gt + 1;
  } else if (c1 == u'?') {
    const LONG nameEnd = ScanToClass(t, p + 2, CC_TAG_NAME_STOP);
    const LONG n = nameEnd - (p + 2);
    WCHAR* buf = token.name.GetBufferSetLength(n);
    memcpy(buf, t + p + 2, static_cast<size_t>(n) * sizeof(WCHAR));
    const LONG gt = ScanToCloser(t, p + 2, 0, u'?', false);
    kind = TokenProcessingInstruction;
    unterminated = TEXT("Processing instruction");
    end = gt < 0 ? -1 : gt + 1;
  } else {
    const WCHAR* error = nullptr;
    LONG errorFrom = 0;
    end = -1;
    kind = TokenError;
    if (c1 == u'!') {
      const WCHAR c2 = t[p + 2];
      if (c2 == u'-') {
        const WCHAR c3 = t[p + 3];
        if (c3 == u'-') {
          const LONG gt = ScanToCloser(t, p + 4, u'-', u'-', true);
          kind = TokenComment;
          unterminated = TEXT("Comment");
          end = gt < 0 ? -1 : gt + 1;
        } else if (c3 != 0) {
          error = TEXT("comment tag");
          errorFrom = p + 4;
        }
      } else if (c2 == u'[') {
        const WCHAR c3 = t[p + 3];
        if (c3 == u'C') {
          const LONG gt = ScanToCloser(t, p + 4, u']', u']', true);
          kind = TokenCData;
          unterminated = TEXT("CDATA Section");
          end = gt < 0 ? -1 : gt + 1;
        } else if (c3 != 0) {
          error = TEXT("tag");
          errorFrom = p + 4;
        }
      } else if (c2 == u'D') {
        unterminated = TEXT("Doctype");
        kind = ReadDoctype(t, start, p + 3, token, &end);
        if (kind == TokenDeclaration || end >= 0) {
          // Closed, or ended as an error before a '<' (message already set).
          cursor.next = end;
          token.kind = kind;
          token.length = end - start;
          return kind;
        }
      } else if (c2 == u'E' || c2 == u'A' || c2 == u'N') {
        const LONG gt = ScanQuotedToGt(t, p + 3);
        kind = TokenDeclaration;
        unterminated = TEXT("Doctype");
        end = gt < 0 ? -1 : gt + 1;
      } else if (c2 != 0) {
        error = TEXT("! tag");
        errorFrom = p + 3;
      }
    } else if (c1 != 0) {
      error = TEXT("tag name character");
      errorFrom = p + 2;
    }
    if (error) {
      SetIncorrect(token, error, start);
      LONG at = 0;
      switch (ScanErrorEnd(t, errorFrom, &at)) {
        case kEndsAfterGt: end = at + 1; break;
        case kEndsBeforeLt: end = at; break;
        case kRunsOut: end = -1; break;
      }
    }
  }

  if (end < 0) {
    // The text ended inside the construct: it takes the rest of the text.
    kind = TokenError;
    token.name.Format(TEXT("%s at offset %d unterminated"), unterminated, static_cast<int>(start));
    end = p + 1;
    while (t[end] != 0) ++end;
  }
  cursor.next = end;
  token.kind = kind;
  token.length = end - start;
  return kind;
}

// ---- scanner helpers ------------------------------------------------------------------------

bool SkipWhitespace(const WCHAR* text, LONG& position) {
  LONG p = position;
  while (text[p] < 128 && (kCharClass.bits[text[p]] & CC_SPACE)) ++p;
  position = p;
  return text[p] != 0;
}

bool ScanCursor::ReadName() {
  LONG p = next;
  if (!text || !SkipWhitespace(text, p)) {
    start = p;
    end = p - 1;
    next = p;
    return false;
  }
  start = p;
  if (HasClass(text[p], CC_READ_NAME_STOP)) {
    ++p;  // a stop character on its own is the name
  } else {
    p = ScanToClass(text, p + 1, CC_READ_NAME_STOP);
  }
  end = p - 1;
  next = p;
  return true;
}

CString ScanCursor::TokenText() const {
  if (!text || end < start) return CString();
  return CString(text + start, end - start + 1);
}

bool TokenEquals(const ScanCursor& cursor, const WCHAR* name) {
  if (!name || !cursor.text) return false;
  const LONG n = cursor.end - cursor.start + 1;
  const WCHAR* item = cursor.text + cursor.start;
  for (LONG i = 0; i < n; ++i) {
    if (name[i] == 0 || name[i] != item[i]) return false;
  }
  const WCHAR after = name[n < 0 ? 0 : n];
  return after == 0 || after == u' ' || after == u'=' || after == u'/' || after == u'[' ||
         after == u']';
}
