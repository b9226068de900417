// afxstr.h - CString, the class library's growable UTF-16 string.
//
// Indexes and counts are in UTF-16 units, as on the device. Out-of-range
// indexes and counts are clamped (the device asserts in debug builds and
// reads memory in release builds; here nothing is read outside the string).
//
// Passing a CString through "..." needs a cast on this compiler:
//   s.Format(TEXT("%s"), (LPCTSTR)other);   or   other.GetString()
#pragma once

#include <cstdarg>
#include <string>

#include "ce/types.h"

namespace ce {

class CString {
 public:
  CString() = default;
  CString(const CString& other) = default;
  CString(CString&& other) noexcept = default;
  CString(const WCHAR* text);                 // NULL gives the empty string
  CString(const WCHAR* text, int count);      // the first `count` units
  CString(WCHAR ch, int repeat = 1);
  CString(const char* ansi);                  // converted from code page 936
  explicit CString(std::u16string_view text);
  ~CString() = default;

  CString& operator=(const CString& other) = default;
  CString& operator=(CString&& other) noexcept = default;
  CString& operator=(const WCHAR* text);
  CString& operator=(WCHAR ch);
  CString& operator=(const char* ansi);

  // ---- access ----
  operator const WCHAR*() const { return s_.c_str(); }
  const WCHAR* GetString() const { return s_.c_str(); }
  int GetLength() const { return static_cast<int>(s_.size()); }
  BOOL IsEmpty() const { return s_.empty() ? TRUE : FALSE; }
  void Empty() { s_.clear(); }
  WCHAR GetAt(int index) const;                // 0 when out of range
  void SetAt(int index, WCHAR ch);             // ignored when out of range
  WCHAR operator[](int index) const { return GetAt(index); }

  // ---- concatenation ----
  CString& operator+=(const CString& other);
  CString& operator+=(const WCHAR* text);
  CString& operator+=(WCHAR ch);
  void Append(const WCHAR* text, int count);
  void AppendChar(WCHAR ch) { s_.push_back(ch); }

  // ---- comparison (Compare: as wcscmp; CompareNoCase: as _wcsicmp) ----
  int Compare(const WCHAR* other) const;
  int CompareNoCase(const WCHAR* other) const;

  // ---- formatting (the layer's UTF-16 printf: %s %d %u %x %X %08X %c %%) ----
  void Format(const WCHAR* format, ...);
  void FormatV(const WCHAR* format, va_list args);
  void AppendFormat(const WCHAR* format, ...);

  // ---- parts ----
  CString Left(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Right(int count) const;
  CString SpanIncluding(const WCHAR* set) const;
  CString SpanExcluding(const WCHAR* set) const;

  // ---- search (-1 when not found) ----
  int Find(WCHAR ch, int start = 0) const;
  int Find(const WCHAR* sub, int start = 0) const;
  int ReverseFind(WCHAR ch) const;
  int FindOneOf(const WCHAR* set) const;

  // ---- changes ----
  int Replace(WCHAR oldCh, WCHAR newCh);            // the number replaced
  int Replace(const WCHAR* oldText, const WCHAR* newText);
  int Remove(WCHAR ch);                             // the number removed
  int Insert(int index, WCHAR ch);                  // the new length
  int Insert(int index, const WCHAR* text);
  int Delete(int index, int count = 1);             // the new length
  CString& MakeUpper();
  CString& MakeLower();
  CString& MakeReverse();
  CString& TrimLeft();                              // white space
  CString& TrimLeft(WCHAR ch);
  CString& TrimLeft(const WCHAR* set);
  CString& TrimRight();
  CString& TrimRight(WCHAR ch);
  CString& TrimRight(const WCHAR* set);
  CString& Trim() { return TrimRight().TrimLeft(); }

  // ---- the buffer ----
  // A writable buffer of at least `minLength` units plus the zero. Until
  // ReleaseBuffer the length is the larger of the old length and minLength.
  WCHAR* GetBuffer(int minLength = 0);
  WCHAR* GetBufferSetLength(int length);
  // Ends the buffer: `newLength` units, or up to the first zero when -1.
  void ReleaseBuffer(int newLength = -1);
  void ReleaseBufferSetLength(int newLength) { ReleaseBuffer(newLength); }
  // Like GetBuffer, but the units past the old length are not cleared, for
  // a caller that writes them all before ReleaseBuffer(units written): a
  // large text filled in place is then written once, not twice.
  WCHAR* GetBufferForOverwrite(int minLength);
  void Preallocate(int length) { s_.reserve(static_cast<size_t>(length < 0 ? 0 : length)); }
  void FreeExtra() { s_.shrink_to_fit(); }

  // The text as a standard string (host code, tests).
  const std::u16string& str() const { return s_; }

 private:
  std::u16string s_;  // the text, without the terminating zero
};

CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, const WCHAR* b);
CString operator+(const WCHAR* a, const CString& b);
CString operator+(const CString& a, WCHAR b);
CString operator+(WCHAR a, const CString& b);

bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, const WCHAR* b);
bool operator==(const WCHAR* a, const CString& b);
bool operator!=(const CString& a, const CString& b);
bool operator!=(const CString& a, const WCHAR* b);
bool operator!=(const WCHAR* a, const CString& b);
bool operator<(const CString& a, const CString& b);

}  // namespace ce
