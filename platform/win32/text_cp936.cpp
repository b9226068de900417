// win32/text_cp936.cpp - code page 936 (GBK) <-> UTF-16 with Windows' own
// tables (MultiByteToWideChar and WideCharToMultiByte of code page 936,
// named explicitly: the ANSI code page of the process may be another).
//
// The results match the host's conversion: ASCII runs are widened as they
// are; a run of other bytes goes through Windows whole, and only when that
// fails character by character, where a byte that does not start a valid
// character becomes '?' (or stops a strict conversion) and the next byte
// is read again on its own.
//
// May contain: Windows and MSVCRT calls. What both backends do alike belongs in core/.
#include <cstdint>
#include <vector>

#include "core/text_convert.h"
#include "win32/native.h"

namespace ce::host {
namespace {

constexpr UINT kCp936 = 936;

bool IsLeadByte(std::uint8_t b) { return b >= 0x81 && b <= 0xFE; }

// Decodes `n` bytes that must form whole characters; the units or nothing.
bool DecodeExact(const char* p, int n, std::vector<wchar_t>& out) {
  int units = ::MultiByteToWideChar(kCp936, MB_ERR_INVALID_CHARS, p, n, nullptr, 0);
  if (units <= 0) return false;
  out.resize(static_cast<size_t>(units));
  return ::MultiByteToWideChar(kCp936, MB_ERR_INVALID_CHARS, p, n, out.data(), units) == units;
}

void PutWide(const std::vector<wchar_t>& units, WideSink& sink) {
  for (wchar_t u : units) sink.Put(static_cast<char16_t>(u));
}

// Encodes `n` units; false when a character had no byte form (then the
// bytes are not used).
bool EncodeExact(const wchar_t* p, int n, std::vector<char>& out) {
  BOOL usedDefault = FALSE;
  int bytes = ::WideCharToMultiByte(kCp936, WC_NO_BEST_FIT_CHARS, p, n, nullptr, 0, nullptr,
                                    &usedDefault);
  if (bytes <= 0 || usedDefault) return false;
  out.resize(static_cast<size_t>(bytes));
  usedDefault = FALSE;
  bytes = ::WideCharToMultiByte(kCp936, WC_NO_BEST_FIT_CHARS, p, n, out.data(), bytes, nullptr,
                                &usedDefault);
  return bytes == static_cast<int>(out.size()) && !usedDefault;
}

}  // namespace

ConvertStatus Cp936ToUtf16(std::string_view in, bool strict, WideSink& sink) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
  const size_t n = in.size();
  std::vector<wchar_t> units;
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      sink.Put(static_cast<char16_t>(p[i++]));
      continue;
    }
    // A run of characters that start with a high byte (a trail byte may be
    // ASCII, so the run steps over whole pairs).
    size_t end = i;
    while (end < n && p[end] >= 0x80) end += (IsLeadByte(p[end]) && end + 1 < n) ? 2 : 1;
    if (DecodeExact(in.data() + i, static_cast<int>(end - i), units)) {
      PutWide(units, sink);
      i = end;
      continue;
    }
    while (i < end) {
      if (p[i] < 0x80) {
        sink.Put(static_cast<char16_t>(p[i++]));
      } else if (IsLeadByte(p[i]) && i + 1 < n && DecodeExact(in.data() + i, 2, units)) {
        PutWide(units, sink);
        i += 2;
      } else if (!IsLeadByte(p[i]) && DecodeExact(in.data() + i, 1, units)) {
        PutWide(units, sink);
        ++i;
      } else {
        if (strict) return ConvertStatus::kInvalid;
        sink.Put(u'?');
        ++i;
      }
    }
    // A pair whose trail byte was read again on its own may end past `end`.
  }
  return ConvertStatus::kOk;
}

ConvertStatus Utf16ToCp936(std::u16string_view in, char defaultChar, bool& usedDefault,
                           ByteSink& sink) {
  usedDefault = false;
  const auto* w = reinterpret_cast<const wchar_t*>(in.data());
  const size_t n = in.size();
  std::vector<char> bytes;
  size_t i = 0;
  while (i < n) {
    if (in[i] < 0x80) {
      sink.Put(static_cast<char>(in[i++]));
      continue;
    }
    size_t end = i;
    while (end < n && in[end] >= 0x80) ++end;
    if (EncodeExact(w + i, static_cast<int>(end - i), bytes)) {
      sink.Put(bytes.data(), bytes.size());
      i = end;
      continue;
    }
    // Character by character; a surrogate pair is one character and gets
    // one default character.
    while (i < end) {
      size_t len = 1;
      if (in[i] >= 0xD800 && in[i] <= 0xDBFF && i + 1 < end && in[i + 1] >= 0xDC00 &&
          in[i + 1] <= 0xDFFF)
        len = 2;
      bool lone = len == 1 && in[i] >= 0xD800 && in[i] <= 0xDFFF;
      if (!lone && EncodeExact(w + i, static_cast<int>(len), bytes)) {
        sink.Put(bytes.data(), bytes.size());
      } else {
        usedDefault = true;
        sink.Put(defaultChar);
      }
      i += len;
    }
  }
  return ConvertStatus::kOk;
}

}  // namespace ce::host
