// mfc/stringarray.cpp - CStringArray.
#include <algorithm>

#include "afxcoll.h"

namespace ce {

namespace {
// Keeps the strings in one vector, v_, and checks indexes before using them. GetAt answers a bad
// index with this shared empty string, and SetAt and RemoveAt ignore one, while ElementAt,
// SetAtGrow and InsertAt grow the array to reach an index past the end. Growth can move the
// elements, so a reference into the array holds only until its size changes.
const CString kEmpty;  // what GetAt gives out of range
}

void CStringArray::SetSize(INT_PTR newSize, INT_PTR) { v_.resize(static_cast<size_t>(newSize < 0 ? 0 : newSize)); }

const CString& CStringArray::GetAt(INT_PTR index) const {
  return index >= 0 && index < GetSize() ? v_[static_cast<size_t>(index)] : kEmpty;
}

void CStringArray::SetAt(INT_PTR index, const WCHAR* text) {
  if (index >= 0 && index < GetSize()) v_[static_cast<size_t>(index)] = text;
}

CString& CStringArray::ElementAt(INT_PTR index) {
  if (index < 0) index = 0;
  // Index 5 in an array of 2 makes the size 6; elements 2 to 5 start empty.
  if (index >= GetSize()) v_.resize(static_cast<size_t>(index) + 1);
  return v_[static_cast<size_t>(index)];
}

void CStringArray::SetAtGrow(INT_PTR index, const WCHAR* text) {
  if (index >= 0) ElementAt(index) = text;
}

INT_PTR CStringArray::Add(const WCHAR* text) {
  v_.emplace_back(text);
  return GetSize() - 1;
}

INT_PTR CStringArray::Add(const CString& text) {
  v_.push_back(text);
  return GetSize() - 1;
}

INT_PTR CStringArray::Append(const CStringArray& other) {
  INT_PTR first = GetSize();
  std::vector<CString> copy = other.v_;  // `other` may be this array
  v_.insert(v_.end(), copy.begin(), copy.end());
  return first;
}

void CStringArray::InsertAt(INT_PTR index, const WCHAR* text, INT_PTR count) {
  if (index < 0 || count <= 0) return;
  // Pads with empty strings up to `index`, so that the insert position below exists.
  if (index > GetSize()) v_.resize(static_cast<size_t>(index));
  v_.insert(v_.begin() + index, static_cast<size_t>(count), CString(text));
}

void CStringArray::RemoveAt(INT_PTR index, INT_PTR count) {
  if (index < 0 || count <= 0 || index >= GetSize()) return;
  // Stops at the end: removing 10 from index 3 of 5 strings takes only 3 and 4.
  INT_PTR end = std::min(GetSize(), index + count);
  v_.erase(v_.begin() + index, v_.begin() + end);
}

}  // namespace ce
