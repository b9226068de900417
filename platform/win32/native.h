// win32/native.h - the Windows API for the backend's own files.
//
// Include it after every ce/ and host/ header: <windows.h> defines macros
// (MAX_PATH, ERROR_*, GENERIC_READ, TEXT, ...) that would otherwise rewrite
// the declarations of namespace ce. After it, name such constants without
// "ce::" (the macros carry the same values) and write UTF-16 literals as
// u"...". ce::WCHAR is char16_t and Windows' WCHAR is wchar_t, both 16 bits;
// Wide() and Unit() convert between the two pointer types.
//
// May contain: declarations of the Windows backend, seen only by platform/win32/ and its own tests.
#pragma once

#undef TEXT
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows text is UTF-16");

namespace ce::win32 {

inline const wchar_t* Wide(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
inline wchar_t* Wide(char16_t* s) { return reinterpret_cast<wchar_t*>(s); }
inline const char16_t* Unit(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }
inline std::wstring WideString(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

}  // namespace ce::win32
