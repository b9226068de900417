// core/text_convert.h - the conversion engines behind the code-page calls.
//
// Sections: sinks, UTF-8, code page 936.
//
// An engine writes through a Sink that stores what fits and counts everything,
// so one pass answers a size query, fills a buffer, or finds it too small,
// without a scratch copy of the whole text (fresh pages are costly here).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace ce::host {

// ---- sinks --------------------------------------------------------------------

template <class Unit>
struct Sink {
  Unit* out = nullptr;  // destination; may be null when cap is 0
  size_t cap = 0;       // units `out` can take
  size_t count = 0;     // units produced so far, including those past cap

  void Put(Unit u) {
    if (count < cap) out[count] = u;
    ++count;
  }
  void Put(const Unit* p, size_t n) {
    if (count < cap) std::memcpy(out + count, p, std::min(n, cap - count) * sizeof(Unit));
    count += n;
  }
  // Room left for direct writes.
  size_t Room() const { return count < cap ? cap - count : 0; }
  bool Overflowed() const { return count > cap; }
};

using WideSink = Sink<char16_t>;
using ByteSink = Sink<char>;

enum class ConvertStatus {
  kOk,           // done; replacements (if any) were made
  kInvalid,      // strict mode met a sequence it cannot convert
  kUnavailable,  // the host cannot convert this code page (no iconv module)
};

// ---- UTF-8 --------------------------------------------------------------------

// Each maximal invalid subsequence (Unicode's recommended practice) becomes
// `replacement`, or stops the conversion when `strict`. A byte never yields
// more than one unit.
ConvertStatus Utf8ToUtf16(std::string_view in, char16_t replacement, bool strict, WideSink& sink);
// Unpaired surrogates become U+FFFD. A unit never yields more than three bytes.
void Utf16ToUtf8(std::u16string_view in, ByteSink& sink);

// ---- code page 936 -------------------------------------------------------------

// Bytes that do not start a valid character become '?' one at a time, or stop
// the conversion when `strict`. A byte never yields more than one unit.
ConvertStatus Cp936ToUtf16(std::string_view in, bool strict, WideSink& sink);
// Characters code page 936 cannot hold become `defaultChar`; `usedDefault` is
// set when that happened. A unit never yields more than two bytes.
ConvertStatus Utf16ToCp936(std::u16string_view in, char defaultChar, bool& usedDefault,
                           ByteSink& sink);

}  // namespace ce::host
