// core/text_codepage.cpp - MultiByteToWideChar and friends, with Windows'
// rules for lengths, size queries and errors, over the engines of
// text_cp936.cpp and text_utf.cpp.
//
// Sections: Win32, C runtime, whole strings.
#include <cerrno>
#include <cstring>
#include <string>

#include "ce/errors.h"
#include "ce/text.h"
#include "core/text_convert.h"

namespace ce {
namespace {

bool IsCp936(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == ANSI_CODE_PAGE;
}

bool IsKnownCodePage(UINT codePage) { return IsCp936(codePage) || codePage == CP_UTF8; }

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

// ---- Win32 --------------------------------------------------------------------

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* mb, int mbLen, WCHAR* wide,
                        int wideLen) {
  if (!IsKnownCodePage(codePage) || mb == nullptr || mbLen == 0 || mbLen < -1 || wideLen < 0 ||
      (wideLen > 0 && wide == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const size_t length = mbLen == -1 ? std::strlen(mb) + 1 : static_cast<size_t>(mbLen);
  const std::string_view in(mb, length);
  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;

  host::WideSink sink{wide, static_cast<size_t>(wideLen)};
  const host::ConvertStatus status = IsCp936(codePage) ? host::Cp936ToUtf16(in, strict, sink)
                                                       : host::Utf8ToUtf16(in, u'?', strict, sink);
  if (status == host::ConvertStatus::kInvalid) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (status == host::ConvertStatus::kUnavailable) return Fail(ERROR_INVALID_PARAMETER);
  if (wideLen > 0 && sink.Overflowed()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return static_cast<int>(sink.count);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideLen, char* mb,
                        int mbLen, const char* defaultChar, BOOL* usedDefaultChar) {
  if (!IsKnownCodePage(codePage) || wide == nullptr || wideLen == 0 || wideLen < -1 || mbLen < 0 ||
      (mbLen > 0 && mb == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // UTF-8 can hold every character, so Windows refuses a default for it.
  if (codePage == CP_UTF8 && (defaultChar != nullptr || usedDefaultChar != nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const size_t length = wideLen == -1 ? wcslen(wide) + 1 : static_cast<size_t>(wideLen);
  const std::u16string_view in(wide, length);

  host::ByteSink sink{mb, static_cast<size_t>(mbLen)};
  if (codePage == CP_UTF8) {
    host::Utf16ToUtf8(in, sink);
  } else {
    bool used = false;
    const char fallback = defaultChar != nullptr ? *defaultChar : '?';
    if (host::Utf16ToCp936(in, fallback, used, sink) == host::ConvertStatus::kUnavailable) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    if (usedDefaultChar != nullptr) *usedDefaultChar = used ? TRUE : FALSE;
  }
  if (mbLen > 0 && sink.Overflowed()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return static_cast<int>(sink.count);
}

UINT GetACP() { return ANSI_CODE_PAGE; }

// ---- C runtime ----------------------------------------------------------------

size_t mbstowcs(WCHAR* dst, const char* src, size_t n) {
  if (src == nullptr) {
    errno = EINVAL;
    return static_cast<size_t>(-1);
  }
  const std::string_view in(src);
  host::WideSink sink{dst, dst != nullptr ? n : 0};
  if (host::Cp936ToUtf16(in, true, sink) != host::ConvertStatus::kOk) {
    errno = EILSEQ;
    return static_cast<size_t>(-1);
  }
  if (dst == nullptr) return sink.count;
  // Every character of code page 936 is one unit, so a cut never splits one.
  if (sink.count < n) dst[sink.count] = 0;
  return std::min(sink.count, n);
}

size_t wcstombs(char* dst, const WCHAR* src, size_t n) {
  if (src == nullptr) {
    errno = EINVAL;
    return static_cast<size_t>(-1);
  }
  std::string bytes;
  if (!Utf16ToGbk(std::u16string_view(src, wcslen(src)), bytes)) {
    errno = EILSEQ;
    return static_cast<size_t>(-1);
  }
  if (dst == nullptr) return bytes.size();
  // Stop before a double-byte character that would not fit whole.
  size_t cut = 0;
  while (cut < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[cut]);
    const size_t size = (b >= 0x81 && b <= 0xFE) ? 2 : 1;
    if (cut + size > n) break;
    cut += size;
  }
  std::memcpy(dst, bytes.data(), cut);
  if (cut < n) dst[cut] = '\0';
  return cut;
}

// ---- whole strings --------------------------------------------------------------

std::u16string GbkToUtf16(std::string_view gbk) {
  std::u16string out(gbk.size(), u'\0');  // a byte never yields more than one unit
  host::WideSink sink{out.data(), out.size()};
  if (host::Cp936ToUtf16(gbk, false, sink) != host::ConvertStatus::kOk) {
    // No code page 936 on this host: keep the ASCII, mark the rest.
    for (size_t i = 0; i < gbk.size(); ++i) {
      const auto b = static_cast<unsigned char>(gbk[i]);
      out[i] = b < 0x80 ? b : u'?';
    }
    return out;
  }
  out.resize(sink.count);
  return out;
}

bool Utf16ToGbk(std::u16string_view s, std::string& out) {
  out.assign(s.size() * 2, '\0');  // a unit never yields more than two bytes
  host::ByteSink sink{out.data(), out.size()};
  bool used = false;
  const bool ok = host::Utf16ToCp936(s, '?', used, sink) == host::ConvertStatus::kOk;
  out.resize(ok ? sink.count : 0);
  return ok && !used;
}

}  // namespace ce
