// ce/text.h - UTF-16 text: C-runtime style string functions, the printf-style
// formatter, and conversion between multibyte code pages and UTF-16.
//
// Sections: string functions, formatter, code pages, host helpers.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "ce/types.h"

namespace ce {

// ---- string functions (C runtime, wide) -------------------------------------
size_t wcslen(const WCHAR* s);
size_t wcsnlen(const WCHAR* s, size_t max);
WCHAR* wcscpy(WCHAR* dst, const WCHAR* src);
WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, size_t n);
WCHAR* wcscat(WCHAR* dst, const WCHAR* src);
WCHAR* wcsncat(WCHAR* dst, const WCHAR* src, size_t n);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t n);
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n);
const WCHAR* wcschr(const WCHAR* s, WCHAR c);
const WCHAR* wcsrchr(const WCHAR* s, WCHAR c);
const WCHAR* wcsstr(const WCHAR* s, const WCHAR* find);
WCHAR towupper(WCHAR c);
WCHAR towlower(WCHAR c);
WCHAR* _wcslwr(WCHAR* s);
WCHAR* _wcsupr(WCHAR* s);
long wcstol(const WCHAR* s, WCHAR** end, int base);
unsigned long wcstoul(const WCHAR* s, WCHAR** end, int base);
int _wtoi(const WCHAR* s);

// ---- formatter ----------------------------------------------------------------
// printf-style formatting into UTF-16. Conversions: %s (UTF-16 string; a null
// pointer prints "(null)"), %S and %hs (8-bit string), %ls (UTF-16), %c, %C,
// %d %i %u %x %X %o %p %%, with flags "-+ 0#", width and precision (numbers or
// *), and the length prefixes h, l, ll, I64, z. Returns the number of units
// the whole result has (even when it was cut), not counting the zero.
// `out` always ends with a zero when `count` > 0.
int vswprintf(WCHAR* out, size_t count, const WCHAR* fmt, va_list args);
int swprintf(WCHAR* out, size_t count, const WCHAR* fmt, ...);
int _snwprintf(WCHAR* out, size_t count, const WCHAR* fmt, ...);
int wsprintfW(WCHAR* out, const WCHAR* fmt, ...);  // buffer of 1024 units
std::u16string FormatV(const WCHAR* fmt, va_list args);
std::u16string Format(const WCHAR* fmt, ...);

// ---- code pages ---------------------------------------------------------------
inline constexpr UINT CP_ACP = 0;     // the unit's ANSI code page: 936
inline constexpr UINT CP_OEMCP = 1;   // also 936 on this unit
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr UINT ANSI_CODE_PAGE = 936;
inline constexpr DWORD MB_PRECOMPOSED = 0x1;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

// Windows semantics: a length of -1 means "up to and including the zero";
// an output size of 0 asks for the size needed. Failures return 0 with
// ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER or (with
// MB_ERR_INVALID_CHARS) ERROR_NO_UNICODE_TRANSLATION. Bytes that are not valid
// in the code page become U+003F without that flag.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* mb, int mbLen, WCHAR* wide,
                        int wideLen);
// Characters the code page cannot hold become `defaultChar` (or '?'), and
// *usedDefaultChar is set.
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideLen, char* mb,
                        int mbLen, const char* defaultChar, BOOL* usedDefaultChar);
UINT GetACP();

// C runtime: multibyte (ANSI code page) to wide, as mbstowcs does; returns the
// number of units written, (size_t)-1 on an invalid sequence.
size_t mbstowcs(WCHAR* dst, const char* src, size_t n);
size_t wcstombs(char* dst, const WCHAR* src, size_t n);

// ---- host helpers (for the layer itself and the host tools) -------------------
// Lossless UTF-8 <-> UTF-16 conversion; unpaired surrogates become U+FFFD in
// ToUtf8 and invalid UTF-8 becomes U+FFFD in FromUtf8.
std::string ToUtf8(std::u16string_view s);
std::u16string FromUtf8(std::string_view s);
// Code page 936 <-> UTF-16 (whole strings; invalid bytes become '?', characters
// outside the code page make Gbk... return false).
std::u16string GbkToUtf16(std::string_view gbk);
bool Utf16ToGbk(std::u16string_view s, std::string& out);

}  // namespace ce
