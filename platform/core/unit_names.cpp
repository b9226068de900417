// core/unit_names.cpp - the text of unit paths (no system calls: shared by
// the host and the Windows backends).
#include "core/unit_names.h"

#include "ce/errors.h"

namespace ce::host {

namespace {

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }
bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsAsciiLetter(WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Length of a zero-ended path, counted up to `limit` units at most.
size_t BoundedLength(const WCHAR* s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n] != 0) ++n;
  return n;
}

// The path's text, checked as a whole: its length and a drive letter.
DWORD PathText(const WCHAR* path, std::u16string_view& text) {
  if (!path) return ERROR_PATH_NOT_FOUND;
  // A path of MAX_PATH units or more is cut to exactly MAX_PATH, which the next test refuses; the
  // longest accepted has MAX_PATH - 1.
  text = std::u16string_view(path, BoundedLength(path, MAX_PATH));
  if (text.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  if (text.empty()) return ERROR_PATH_NOT_FOUND;
  if (text.size() >= 2 && IsAsciiLetter(text[0]) && text[1] == u':') return ERROR_BAD_PATHNAME;
  return ERROR_SUCCESS;
}

// Splits into names, dropping empty ones and ".", and checks each.
DWORD SplitNames(std::u16string_view text, std::vector<std::u16string_view>& names) {
  size_t start = 0;
  // The `<=` allows a last pass at text.size(), where substr gives an empty name: "\a\" yields "",
  // "a" and "", and only "a" is kept.
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::u16string_view name = text.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == u".") continue;
    if (DWORD err = CheckName(name, false); err != ERROR_SUCCESS) return err;
    // The views point into the caller's path, which must outlive them. Names are appended without
    // clearing the vector, and those before a bad one stay in it.
    names.push_back(name);
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD CheckName(std::u16string_view name, bool wildcards) {
  // ".." is refused, not resolved, so no accepted path can climb to a parent.
  if (name == u"..") return ERROR_BAD_PATHNAME;
  for (size_t i = 0; i < name.size(); ++i) {
    WCHAR c = name[i];
    if (c < 0x20) return ERROR_INVALID_NAME;
    switch (c) {
      case u'<':
      case u'>':
      case u':':
      case u'"':
      case u'|':
      case u'\\':
      case u'/':
        return ERROR_INVALID_NAME;
      case u'*':
      case u'?':
        if (!wildcards) return ERROR_INVALID_NAME;
        break;
      default:
        break;
    }
    // Surrogates must come as a high one followed by a low one; the pair is stepped over together.
    if (IsHighSurrogate(c)) {
      if (i + 1 >= name.size() || !IsLowSurrogate(name[i + 1])) return ERROR_INVALID_NAME;
      ++i;
    } else if (IsLowSurrogate(c)) {
      return ERROR_INVALID_NAME;
    }
  }
  return ERROR_SUCCESS;
}

DWORD SplitUnitPath(const WCHAR* path, std::vector<std::u16string_view>& names) {
  std::u16string_view text;
  if (DWORD err = PathText(path, text); err != ERROR_SUCCESS) return err;
  return SplitNames(text, names);
}

// Splits "\a\*.txt" into the name "a" and the pattern "*.txt". Wildcards are accepted only in the
// last part, and pattern stays empty on any error.
DWORD SplitSearchPath(const WCHAR* path, std::vector<std::u16string_view>& names,
                      std::u16string& pattern) {
  pattern.clear();
  std::u16string_view text;
  if (DWORD err = PathText(path, text); err != ERROR_SUCCESS) return err;
  size_t cut = text.size();
  while (cut > 0 && !IsSeparator(text[cut - 1])) --cut;
  std::u16string_view leaf = text.substr(cut);
  if (DWORD err = SplitNames(text.substr(0, cut), names); err != ERROR_SUCCESS) return err;
  // An empty leaf passes, so a path ending in a separator succeeds with an empty pattern. A "."
  // leaf is kept, unlike in SplitNames.
  if (DWORD err = CheckName(leaf, true); err != ERROR_SUCCESS) return err;
  pattern = leaf;
  return ERROR_SUCCESS;
}

}  // namespace ce::host
