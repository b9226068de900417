// core/text_utf.cpp - UTF-8 <-> UTF-16, written out (small, and no iconv state).
//
// Sections: decoding, encoding, whole strings.
#include <cstdint>
#include <string>

#include "ce/text.h"
#include "core/text_convert.h"

namespace ce::host {

// ---- decoding -----------------------------------------------------------------

ConvertStatus Utf8ToUtf16(std::string_view in, char16_t replacement, bool strict, WideSink& sink) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i];
    if (b < 0x80) {
      sink.Put(b);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (which rules out
    // overlong forms, surrogates and values above U+10FFFF).
    int length = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    std::uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    size_t used = 1;  // bytes of the (possibly broken) sequence consumed
    bool ok = length != 0;
    for (int k = 1; ok && k < length; ++k) {
      if (i + k >= n) {
        ok = false;
        break;
      }
      const std::uint8_t c = p[i + k];
      const bool inRange = (k == 1) ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!inRange) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
      ++used;
    }
    i += used;
    if (!ok) {
      if (strict) return ConvertStatus::kInvalid;
      sink.Put(replacement);
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      sink.Put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      sink.Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      sink.Put(static_cast<char16_t>(cp));
    }
  }
  return ConvertStatus::kOk;
}

// ---- encoding -----------------------------------------------------------------

void Utf16ToUtf8(std::u16string_view in, ByteSink& sink) {
  const size_t n = in.size();
  for (size_t i = 0; i < n; ++i) {
    std::uint32_t cp = in[i];
    if (cp < 0x80) {
      sink.Put(static_cast<char>(cp));
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      const bool paired = cp <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF;
      if (paired) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (in[++i] - 0xDC00);
      } else {
        cp = 0xFFFD;
      }
    }
    if (cp < 0x800) {
      sink.Put(static_cast<char>(0xC0 | (cp >> 6)));
    } else if (cp < 0x10000) {
      sink.Put(static_cast<char>(0xE0 | (cp >> 12)));
      sink.Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    } else {
      sink.Put(static_cast<char>(0xF0 | (cp >> 18)));
      sink.Put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      sink.Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    }
    sink.Put(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace ce::host

// ---- whole strings --------------------------------------------------------------

namespace ce {

// Counts first: the bound of three bytes a unit would triple the memory
// touched for the usual, mostly ASCII, text.
std::string ToUtf8(std::u16string_view s) {
  host::ByteSink count;
  host::Utf16ToUtf8(s, count);
  std::string out(count.count, '\0');
  host::ByteSink sink{out.data(), out.size()};
  host::Utf16ToUtf8(s, sink);
  return out;
}

std::u16string FromUtf8(std::string_view s) {
  std::u16string out(s.size(), u'\0');
  host::WideSink sink{out.data(), out.size()};
  host::Utf8ToUtf16(s, u'\uFFFD', false, sink);
  out.resize(sink.count);
  return out;
}

}  // namespace ce
