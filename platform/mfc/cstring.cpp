// mfc/cstring.cpp - CString.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "afxstr.h"
#include "ce/text.h"

namespace ce {

namespace {

// Implements a UTF-16 string class over one std::u16string, s_, which holds all of its state. The
// interface counts in int, so indexes and counts are clamped or checked before they become size_t;
// bad ones, like null pointers, give an empty, unchanged or "not found" result instead of an
// error. Narrow text enters through GbkToUtf16. Formatting funnels through FormatV, and the
// comparison operators rest on Compare. Callers that write into the string directly take a pointer
// from one of the GetBuffer functions, fill it, then call ReleaseBuffer to settle the length.
constexpr char16_t kWhiteSpace[] = u" \t\n\v\f\r";

int Clamp(int v, int low, int high) { return std::min(std::max(v, low), high); }

// Length of a NUL-terminated wide string, eight units at a time (the
// standard library counts one unit at a time for char16_t). The loads are
// aligned, so none reaches into a page the string does not touch; a
// sanitizer cannot know that, so sanitized builds count plainly.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QZ_CSTRING_SANITIZED 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QZ_CSTRING_SANITIZED 1
#endif
#endif
size_t WideLength(const WCHAR* text) {
#if defined(__SSE2__) && !defined(QZ_CSTRING_SANITIZED)
  const auto addr = reinterpret_cast<std::uintptr_t>(text);
  // At an odd address each unit would straddle two 16-bit lanes and the compare would miss the
  // terminator, so such text falls through to the plain count.
  if ((addr & 1) == 0) {
    const __m128i zero = _mm_setzero_si128();
    // Rounds down to the 16-byte boundary that the aligned load requires. With text 6 bytes into
    // the block, the mask's bits 0 to 5 are cleared, so a zero unit lying before the text cannot
    // end the count.
    const auto* block = reinterpret_cast<const __m128i*>(addr & ~std::uintptr_t{15});
    // Units before `text` in the first block are masked off.
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero))) &
                    (~0u << (addr & 15));
    while (mask == 0) {
      ++block;
      mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
    }
    // A zero unit sets two mask bits, one per byte, and the lowest set bit is the byte offset of
    // the first one. With text at byte 6 of the block and the terminator at byte 12, the length is
    // (12 - 6) / 2 = 3 units.
    const auto end = reinterpret_cast<std::uintptr_t>(block) + static_cast<unsigned>(__builtin_ctz(mask));
    return (end - addr) / sizeof(WCHAR);
  }
#endif
  return std::char_traits<char16_t>::length(text);
}

// Asks for huge pages under the whole 2 MB pages of a large block that was
// just allocated and is not written yet: it is then faulted in 2 MB at a
// time instead of 4 KB (most of the time of a cold load of a large text).
void AdviseHugePages(void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  // The range is rounded inwards, so memory outside the block is never advised. A 5 MB block
  // starting at 3 MB gives 4 MB to 8 MB, two whole huge pages; a block that covers no whole page
  // leaves `to` no higher than `from` and is skipped.
  const std::uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = (start + bytes) & ~(kHugePage - 1);
  // The result is ignored because this is only a hint: if it fails, the memory works the same with
  // ordinary pages.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace

CString::CString(const WCHAR* text) {
  if (text) s_.assign(text, WideLength(text));
}

CString::CString(const WCHAR* text, int count) {
  // Copies exactly `count` units, zero units included, so `text` must have that many readable.
  if (text && count > 0) s_.assign(text, static_cast<size_t>(count));
}

CString::CString(WCHAR ch, int repeat) {
  if (repeat > 0) s_.assign(static_cast<size_t>(repeat), ch);
}

CString::CString(const char* ansi) {
  if (ansi) s_ = GbkToUtf16(ansi);
}

CString::CString(std::u16string_view text) : s_(text) {}

CString& CString::operator=(const WCHAR* text) {
  // assign copies correctly when `text` points into this string.
  if (text) {
    s_.assign(text, WideLength(text));
  } else {
    s_.clear();
  }
  return *this;
}

CString& CString::operator=(WCHAR ch) {
  s_.assign(1, ch);
  return *this;
}

CString& CString::operator=(const char* ansi) {
  s_ = ansi ? GbkToUtf16(ansi) : std::u16string();
  return *this;
}

WCHAR CString::GetAt(int index) const {
  // The position just past the last unit also gives 0, so a loop may stop on the terminator.
  return index >= 0 && index < GetLength() ? s_[static_cast<size_t>(index)] : WCHAR(0);
}

void CString::SetAt(int index, WCHAR ch) {
  if (index >= 0 && index < GetLength()) s_[static_cast<size_t>(index)] = ch;
}

CString& CString::operator+=(const CString& other) {
  s_ += other.s_;
  return *this;
}

CString& CString::operator+=(const WCHAR* text) {
  if (text) s_ += std::u16string(text);  // a copy first: `text` may point into this string
  return *this;
}

CString& CString::operator+=(WCHAR ch) {
  s_ += ch;
  return *this;
}

void CString::Append(const WCHAR* text, int count) {
  if (text && count > 0) s_.append(text, static_cast<size_t>(count));  // safe when `text` is inside
}

// Compares as zero-terminated text: units after an embedded zero do not count, although GetLength
// includes them.
int CString::Compare(const WCHAR* other) const { return wcscmp(s_.c_str(), other ? other : u""); }

int CString::CompareNoCase(const WCHAR* other) const { return _wcsicmp(s_.c_str(), other ? other : u""); }

void CString::FormatV(const WCHAR* format, va_list args) {
  if (!format) {
    s_.clear();
    return;
  }
  WCHAR small[256];
  va_list copy;
  // A va_list is used up by one formatting pass, so each pass works on its own copy and `args`
  // stays fresh for the second.
  va_copy(copy, args);
  int n = vswprintf(small, 256, format, copy);
  va_end(copy);
  if (n < 0) {
    s_.clear();
  } else if (n < 256) {
    // s_ is replaced only after formatting is done, so an argument may point into this very
    // string. The longer branch keeps to the same order.
    s_.assign(small, static_cast<size_t>(n));
  } else {
    // A result of 256 or more is taken as the full length needed. For 300 units the buffer gets
    // 301, one for the terminator, and is then cut back to 300.
    std::u16string big(static_cast<size_t>(n) + 1, u'\0');
    va_copy(copy, args);
    vswprintf(big.data(), big.size(), format, copy);
    va_end(copy);
    big.resize(static_cast<size_t>(n));
    s_ = std::move(big);
  }
}

void CString::Format(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::AppendFormat(const WCHAR* format, ...) {
  // Formatting goes into a separate string, so a failed format, which leaves `more` empty, appends
  // nothing and keeps the present text.
  CString more;
  va_list args;
  va_start(args, format);
  more.FormatV(format, args);
  va_end(args);
  s_ += more.s_;
}

CString CString::Left(int count) const {
  return CString(std::u16string_view(s_).substr(0, static_cast<size_t>(Clamp(count, 0, GetLength()))));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  first = Clamp(first, 0, GetLength());
  // `first` must be clamped before this, since the room left depends on it. On a string of 5,
  // Mid(3, 10) becomes 2 units from position 3, and Mid(9, 1) is empty.
  count = Clamp(count, 0, GetLength() - first);
  return CString(std::u16string_view(s_).substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::Right(int count) const {
  count = Clamp(count, 0, GetLength());
  return CString(std::u16string_view(s_).substr(s_.size() - static_cast<size_t>(count)));
}

CString CString::SpanIncluding(const WCHAR* set) const {
  // A null set matches nothing and gives an empty result; npos means that every unit is in the
  // set, so the whole string is returned.
  size_t n = set ? s_.find_first_not_of(set) : 0;
  return Left(n == std::u16string::npos ? GetLength() : static_cast<int>(n));
}

CString CString::SpanExcluding(const WCHAR* set) const {
  // Here a null set excludes nothing, so the whole string comes back, the opposite of
  // SpanIncluding.
  size_t n = set ? s_.find_first_of(set) : std::u16string::npos;
  return Left(n == std::u16string::npos ? GetLength() : static_cast<int>(n));
}

int CString::Find(WCHAR ch, int start) const {
  if (start < 0) start = 0;
  if (start >= GetLength()) return -1;
  size_t at = s_.find(ch, static_cast<size_t>(start));
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const WCHAR* sub, int start) const {
  if (!sub) return -1;
  if (start < 0) start = 0;
  // Unlike the search for one character, a start equal to the length is let through, because an
  // empty `sub` is found there.
  if (start > GetLength()) return -1;
  size_t at = s_.find(sub, static_cast<size_t>(start));
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(WCHAR ch) const {
  size_t at = s_.rfind(ch);
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::FindOneOf(const WCHAR* set) const {
  if (!set) return -1;
  size_t at = s_.find_first_of(set);
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::Replace(WCHAR oldCh, WCHAR newCh) {
  int n = 0;
  for (char16_t& c : s_)
    if (c == oldCh) {
      c = newCh;
      ++n;
    }
  return n;
}

int CString::Replace(const WCHAR* oldText, const WCHAR* newText) {
  if (!oldText || !*oldText) return 0;
  // Both texts are copied up front, so they may point into this string.
  std::u16string from(oldText), to(newText ? newText : u"");
  std::u16string out;
  int n = 0;
  size_t pos = 0;
  // The search resumes after each match in the unchanged source, so inserted text is never
  // searched again. Replacing "aa" with "b" in "aaaaa" matches at 0 and 2, gives "bba" and returns
  // 2.
  for (size_t at; (at = s_.find(from, pos)) != std::u16string::npos; pos = at + from.size()) {
    out.append(s_, pos, at - pos);
    out += to;
    ++n;
  }
  if (n) {
    out.append(s_, pos, std::u16string::npos);
    s_ = std::move(out);
  }
  return n;
}

int CString::Remove(WCHAR ch) {
  size_t before = s_.size();
  std::erase(s_, ch);
  return static_cast<int>(before - s_.size());
}

int CString::Insert(int index, WCHAR ch) {
  s_.insert(static_cast<size_t>(Clamp(index, 0, GetLength())), 1, ch);
  return GetLength();
}

int CString::Insert(int index, const WCHAR* text) {
  // An index outside the string inserts at the nearer end. The temporary copy lets `text` point
  // into this string.
  if (text) s_.insert(static_cast<size_t>(Clamp(index, 0, GetLength())), std::u16string(text));
  return GetLength();
}

int CString::Delete(int index, int count) {
  // A negative index moves to 0 without shortening `count`: Delete(-2, 3) removes the first three
  // units.
  if (index < 0) index = 0;
  if (count > 0 && index < GetLength())
    s_.erase(static_cast<size_t>(index), static_cast<size_t>(std::min(count, GetLength() - index)));
  return GetLength();
}

CString& CString::MakeUpper() {
  for (char16_t& c : s_) c = towupper(c);
  return *this;
}

CString& CString::MakeLower() {
  for (char16_t& c : s_) c = towlower(c);
  return *this;
}

CString& CString::MakeReverse() {
  std::reverse(s_.begin(), s_.end());
  return *this;
}

CString& CString::TrimLeft() { return TrimLeft(kWhiteSpace); }

CString& CString::TrimLeft(WCHAR ch) {
  // When every unit is `ch` the search gives npos, which min turns into the full length, so the
  // string becomes empty.
  s_.erase(0, std::min(s_.find_first_not_of(ch), s_.size()));
  return *this;
}

CString& CString::TrimLeft(const WCHAR* set) {
  if (set) s_.erase(0, std::min(s_.find_first_not_of(set), s_.size()));
  return *this;
}

CString& CString::TrimRight() { return TrimRight(kWhiteSpace); }

CString& CString::TrimRight(WCHAR ch) {
  size_t last = s_.find_last_not_of(ch);
  s_.resize(last == std::u16string::npos ? 0 : last + 1);
  return *this;
}

CString& CString::TrimRight(const WCHAR* set) {
  if (!set) return *this;
  size_t last = s_.find_last_not_of(set);
  s_.resize(last == std::u16string::npos ? 0 : last + 1);
  return *this;
}

WCHAR* CString::GetBuffer(int minLength) {
  // This raises the length, not just the capacity, and GetLength reports the larger value until
  // ReleaseBuffer. The zero fill lets ReleaseBuffer find the end of a shorter text. The string is
  // never shortened here.
  if (minLength > GetLength()) s_.resize(static_cast<size_t>(minLength), u'\0');
  return s_.data();
}

WCHAR* CString::GetBufferForOverwrite(int minLength) {
  if (minLength > GetLength()) {
#if defined(__cpp_lib_string_resize_and_overwrite)
    if (static_cast<size_t>(minLength) > s_.capacity()) {
      // Reserving first yields the new block before its tail is written, which is when the huge
      // page advice helps. The units already held were copied by reserve, so the advice starts
      // after them.
      s_.reserve(static_cast<size_t>(minLength));
      AdviseHugePages(s_.data() + s_.size(), (s_.capacity() - s_.size()) * sizeof(WCHAR));
    }
    // The new units keep whatever the memory held; the caller writes them.
    s_.resize_and_overwrite(static_cast<size_t>(minLength), [](WCHAR*, size_t n) { return n; });
#else
    s_.resize(static_cast<size_t>(minLength), u'\0');
#endif
  }
  return s_.data();
}

WCHAR* CString::GetBufferSetLength(int length) {
  // Sets the length exactly, cutting longer text or padding with zeros; a negative length counts
  // as 0.
  s_.resize(static_cast<size_t>(std::max(length, 0)), u'\0');
  return s_.data();
}

void CString::ReleaseBuffer(int newLength) {
  // A negative length means "up to the first zero", bounded by the present size if there is none.
  // After GetBuffer(100) on an empty string and writing "abc", this gives 3.
  if (newLength < 0) newLength = static_cast<int>(wcsnlen(s_.data(), s_.size()));
  // The length can only shrink here: a larger request is capped, so units that were never part of
  // the buffer do not become text.
  s_.resize(static_cast<size_t>(std::min(newLength, GetLength())));
}

CString operator+(const CString& a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(const CString& a, const WCHAR* b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(const WCHAR* a, const CString& b) {
  // A null `a` makes an empty string, so the result is just `b`.
  CString r(a);
  r += b;
  return r;
}

CString operator+(const CString& a, WCHAR b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(WCHAR a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}

// Equality follows Compare, so it respects case and stops at the first zero unit; strings of
// different length can be equal if they differ only after one.
bool operator==(const CString& a, const CString& b) { return a.Compare(b) == 0; }
bool operator==(const CString& a, const WCHAR* b) { return a.Compare(b) == 0; }
bool operator==(const WCHAR* a, const CString& b) { return b.Compare(a) == 0; }
bool operator!=(const CString& a, const CString& b) { return !(a == b); }
bool operator!=(const CString& a, const WCHAR* b) { return !(a == b); }
bool operator!=(const WCHAR* a, const CString& b) { return !(a == b); }
bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }

}  // namespace ce
