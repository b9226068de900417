// afxcoll.h - CStringArray, the class library's array of strings.
#pragma once

#include <vector>

#include "afx.h"
#include "afxstr.h"

namespace ce {

class CStringArray : public CObject {
 public:
  CStringArray() = default;
  CStringArray(const CStringArray&) = default;
  CStringArray& operator=(const CStringArray&) = default;

  INT_PTR GetSize() const { return static_cast<INT_PTR>(v_.size()); }
  INT_PTR GetCount() const { return GetSize(); }
  INT_PTR GetUpperBound() const { return GetSize() - 1; }
  BOOL IsEmpty() const { return v_.empty() ? TRUE : FALSE; }
  // Grows with empty strings or cuts to `newSize` (negative: 0).
  void SetSize(INT_PTR newSize, INT_PTR growBy = -1);
  void RemoveAll() { v_.clear(); }

  // Indexes out of range: GetAt gives an empty string, SetAt does nothing.
  const CString& GetAt(INT_PTR index) const;
  void SetAt(INT_PTR index, const WCHAR* text);
  // Index out of range: the array grows to hold it (as SetAtGrow).
  CString& ElementAt(INT_PTR index);
  void SetAtGrow(INT_PTR index, const WCHAR* text);
  const CString& operator[](INT_PTR index) const { return GetAt(index); }
  CString& operator[](INT_PTR index) { return ElementAt(index); }

  INT_PTR Add(const WCHAR* text);  // the new element's index
  INT_PTR Add(const CString& text);
  INT_PTR Append(const CStringArray& other);  // the first added index
  void InsertAt(INT_PTR index, const WCHAR* text, INT_PTR count = 1);
  void RemoveAt(INT_PTR index, INT_PTR count = 1);

 private:
  std::vector<CString> v_;  // the elements
};

}  // namespace ce
