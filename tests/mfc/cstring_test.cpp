// cstring_test.cpp - CString and CStringArray of the class library subset.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "afxwin.h"

namespace {

// Turns one result into text for the tables below. Together with the int overload it lets Join mix
// strings and numbers: a bool or a single unit is promoted to int, so true prints as 1 and the
// unit 'b' that GetAt returns prints as 98, not as a letter.
std::string U8(const CString& s) { return ToUtf8(s.str()); }
std::string U8(int n) { return std::to_string(n); }
// Folds over the comma operator, which fixes the order left to right. Parts are held by reference
// and turned into text only after all arguments have been evaluated, so in Join(s.Delete(1, 0), s)
// the second part shows s as the call left it.
template <class... T>
std::string Join(const T&... parts) {
  std::string out;
  // The bar depends on this flag and not on out being empty; otherwise a leading empty part would
  // vanish. An emptied string and its length 0 must give "|0", not "0".
  bool first = true;
  ((out += (first ? "" : "|") + U8(parts), first = false), ...);
  return out;
}

// One row of the table. A row builds its own strings inside run, so rows share no state and can be
// added, moved or removed freely.
struct Case {
  const char* name;                // what is tried
  std::function<std::string()> run;  // the result, as UTF-8 ("|" between several)
  std::string expected;
};

// Covers CString through a table of small programs whose printed results are compared as text.
// Lengths and positions count UTF-16 units, while the expected texts are UTF-8, so "中文ab" has
// length 4.
TEST(CString, Operations) {
  // Rows that chain several calls pin how positions are clamped. In "Delete", "abcdef" becomes
  // "adef", position 99 changes nothing, -1 counts as 0 and leaves "def", and the last call cuts
  // to the end, leaving "d" with the new length 1. In "Insert", 99 means the end and -5 the start.
  const std::vector<Case> cases = {
      // construction
      {"null pointer", [] { return U8(CString(static_cast<const WCHAR*>(nullptr))); }, ""},
      {"first units", [] { return U8(CString(u"abc", 2)); }, "ab"},
      {"negative count", [] { return U8(CString(u"abc", -1)); }, ""},
      {"repeated unit", [] { return U8(CString(u'x', 3)); }, "xxx"},
      {"ANSI text is code page 936", [] { return U8(CString("A\xD6\xD0")); }, "A中"},
      // access
      {"length and emptiness", [] { CString s(u"中文ab"); CString e; return Join(s.GetLength(), s.IsEmpty(), e.IsEmpty()); }, "4|0|1"},
      {"GetAt out of range is 0", [] { CString s(u"ab"); return Join(s.GetAt(1), s.GetAt(2), s.GetAt(-1), s[0]); }, "98|0|0|97"},
      {"SetAt out of range is ignored", [] { CString s(u"ab"); s.SetAt(1, u'X'); s.SetAt(5, u'Y'); return U8(s); }, "aX"},
      {"Empty", [] { CString s(u"ab"); s.Empty(); return Join(s, s.GetLength()); }, "|0"},
      // concatenation and comparison
      {"plus in every form", [] { CString a(u"a"); return U8(a + u"b" + CString(u"c") + u'd' + a); }, "abcda"},
      {"unit plus string", [] { return U8(u'<' + CString(u"x")); }, "<x"},
      {"+= with itself", [] { CString s(u"ab"); s += s; s += (const WCHAR*)s; return U8(s); }, "abababab"},
      {"equality", [] { CString s(u"abc"); return Join(s == u"abc", s != u"abd", u"abc" == s, s == CString(u"ab")); }, "1|1|1|0"},
      {"Compare and CompareNoCase", [] { CString s(u"ABC"); return Join(s.Compare(u"ABC"), s.Compare(u"abc") < 0, s.CompareNoCase(u"abc"), s.CompareNoCase(u"abd") < 0, s.Compare(nullptr) > 0); }, "0|1|0|1|1"},
      // formatting
      {"%s and %d with Chinese", [] { CString s; s.Format(u"%s=%d", u"中文", -5); return U8(s); }, "中文=-5"},
      {"%08X", [] { CString s; s.Format(u"%08X", 0xBEEFu); return U8(s); }, "0000BEEF"},
      {"%x %u %c %%", [] { CString s; s.Format(u"%x|%u|%c|%%", 255, 7u, u'好'); return U8(s); }, "ff|7|好|%"},
      {"a string as its own argument", [] { CString s(u"ab"); s.Format(u"[%s%s]", (LPCTSTR)s, s.GetString()); return U8(s); }, "[abab]"},
      {"longer than the first buffer", [] { CString a(u'x', 300); CString s; s.Format(u"%s!%d", (LPCTSTR)a, 1); return Join(s.GetLength(), s.Right(3)); }, "302|x!1"},
      {"AppendFormat", [] { CString s(u"n="); s.AppendFormat(u"%d", 42); return U8(s); }, "n=42"},
      // parts, clamped like the device's
      {"Left", [] { CString s(u"abcdef"); return Join(s.Left(-1), s.Left(3), s.Left(99)); }, "|abc|abcdef"},
      {"Mid", [] { CString s(u"abcdef"); return Join(s.Mid(2), s.Mid(2, 2), s.Mid(-1, 2), s.Mid(5, 10), s.Mid(9), s.Mid(1, -1)); }, "cdef|cd|ab|f||"},
      {"Right", [] { CString s(u"abcdef"); return Join(s.Right(2), s.Right(99), s.Right(-2)); }, "ef|abcdef|"},
      {"Span", [] { CString s(u"123abc"); return Join(s.SpanIncluding(u"0123456789"), s.SpanExcluding(u"b")); }, "123|123a"},
      // search
      {"Find a unit", [] { CString s(u"abcabc"); return Join(s.Find(u'c'), s.Find(u'a', 1), s.Find(u'z'), s.Find(u'a', 99), s.Find(u'a', -3)); }, "2|3|-1|-1|0"},
      {"Find a string", [] { CString s(u"abcabc"); return Join(s.Find(u"bc"), s.Find(u"bc", 2), s.Find(u"cb"), s.Find(u""), s.Find(u"", 6), s.Find(u"", 7)); }, "1|4|-1|0|6|-1"},
      {"Find Chinese", [] { CString s(u"升级程序...."); return Join(s.Find(u"程序"), s.ReverseFind(u'.'), s.FindOneOf(u"x级")); }, "2|7|1"},
      {"ReverseFind", [] { CString s(u"\\a\\b"); return Join(s.ReverseFind(u'\\'), s.ReverseFind(u'z')); }, "2|-1"},
      // changes
      {"Replace units", [] { CString s(u"a.b.c"); int n = s.Replace(u'.', u'\\'); return Join(n, s); }, "2|a\\b\\c"},
      {"Replace strings", [] { CString s(u"ababa"); int n = s.Replace(u"ab", u"X"); return Join(n, s); }, "2|XXa"},
      {"Replace with a longer text that holds the old", [] { CString s(u"aaa"); int n = s.Replace(u"a", u"aa"); return Join(n, s); }, "3|aaaaaa"},
      {"Replace with nothing", [] { CString s(u"a-b-"); int n = s.Replace(u"-", nullptr); return Join(n, s); }, "2|ab"},
      {"Replace an empty text", [] { CString s(u"ab"); return Join(s.Replace(u"", u"x"), s); }, "0|ab"},
      {"Remove", [] { CString s(u"banana"); int n = s.Remove(u'a'); return Join(n, s); }, "3|bnn"},
      {"Insert", [] { CString s(u"ac"); s.Insert(1, u'b'); s.Insert(99, u"!"); int n = s.Insert(-5, u'<'); return Join(n, s); }, "5|<abc!"},
      {"Delete", [] { CString s(u"abcdef"); s.Delete(1, 2); s.Delete(99); s.Delete(-1); int n = s.Delete(1, 99); return Join(n, s); }, "1|d"},
      {"Delete nothing", [] { CString s(u"abc"); return Join(s.Delete(1, 0), s.Delete(1, -3), s); }, "3|3|abc"},
      {"MakeUpper and MakeLower", [] { CString s(u"abC中"); CString t(s); return Join(s.MakeUpper(), t.MakeLower()); }, "ABC中|abc中"},
      {"MakeReverse", [] { CString s(u"abc"); return U8(s.MakeReverse()); }, "cba"},
      {"Trim white space", [] { CString s(u"\t a b \r\n"); CString l(s), r(s); return Join(l.TrimLeft(), r.TrimRight(), s.Trim()); }, "a b \r\n|\t a b|a b"},
      {"Trim units and sets", [] { CString s(u"xxaxyx"); CString t(s); return Join(s.TrimLeft(u'x'), t.TrimRight(u"xy")); }, "axyx|xxa"},
      {"Trim everything", [] { CString s(u"   "); return Join(s.TrimLeft().GetLength(), CString(u"xx").TrimRight(u'x')); }, "0|"},
      // the buffer
      {"GetBuffer then ReleaseBuffer at the zero", [] { CString s(u"old"); WCHAR* p = s.GetBuffer(10); wcscpy(p, u"hi"); s.ReleaseBuffer(); return Join(s, s.GetLength()); }, "hi|2"},
      {"GetBufferSetLength then a length", [] { CString s; WCHAR* p = s.GetBufferSetLength(3); p[0] = u'x'; p[1] = u'y'; p[2] = u'z'; s.ReleaseBuffer(2); return U8(s); }, "xy"},
      {"ReleaseBuffer past the end", [] { CString s(u"abc"); s.GetBuffer(); s.ReleaseBuffer(99); return U8(s); }, "abc"},
      {"GetBuffer keeps the text", [] { CString s(u"abc"); WCHAR* p = s.GetBuffer(1); p[0] = u'A'; s.ReleaseBuffer(); return U8(s); }, "Abc"},
      {"GetBufferForOverwrite keeps the text before the new room", [] { CString s(u"ab"); WCHAR* p = s.GetBufferForOverwrite(5); int during = s.GetLength(); p[2] = u'c'; p[3] = u'中'; s.ReleaseBuffer(4); return Join(during, s, s.GetLength()); }, "5|abc中|4"},
      {"GetBufferForOverwrite smaller than the text keeps the length", [] { CString s(u"abcd"); s.GetBufferForOverwrite(2); int during = s.GetLength(); s.ReleaseBuffer(3); return Join(during, s); }, "4|abc"},
      {"GetBufferForOverwrite of nothing", [] { CString s; WCHAR* p = s.GetBufferForOverwrite(-3); s.ReleaseBuffer(0); return Join(p != nullptr, s.GetLength()); }, "1|0"},
      {"a large text filled in place ends at its length", [] {
         CString s(u"old");
         s.Empty();
         const int n = 300000;  // past any small-string room and the allocator's small blocks
         WCHAR* p = s.GetBufferForOverwrite(n);
         // A period of 26 makes the tail predictable: the index modulo 26 gives the letter.
         for (int i = 0; i < n; ++i) p[i] = static_cast<WCHAR>(u'a' + i % 26);
         // One unit less than was written, so the terminating zero has to replace the letter at
         // index 299999. The last unit kept is index 299998, which is 10 modulo 26, hence 'k' and
         // the ending "ijk".
         s.ReleaseBuffer(n - 1);
         // GetLength gives the recorded length and wcslen looks for the zero itself; the two agree
         // only if the terminator was put in the right place.
         return Join(s.GetLength(), static_cast<int>(wcslen(s.GetString())), s.Right(3), s.GetAt(n - 1)); }, "299999|299999|ijk|0"},
  };
  // A failed row doesn't stop the others; its name is what identifies it in the output.
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

// One array is carried through the whole test, so each step relies on the contents and size left
// by the steps before it.
TEST(CStringArray, Operations) {
  CStringArray a;
  EXPECT_TRUE(a.IsEmpty());
  // Add returns the index of the new element, not the new size.
  EXPECT_EQ(a.Add(u"zero"), 0);
  EXPECT_EQ(a.Add(CString(u"一")), 1);
  EXPECT_EQ(a.GetSize(), 2);
  EXPECT_EQ(a.GetUpperBound(), 1);
  EXPECT_EQ(U8(a[1]), "一");
  EXPECT_EQ(U8(a.GetAt(5)), "");  // out of range: empty
  // Unlike SetAtGrow further down, SetAt leaves the size alone when the index is past the end.
  a.SetAt(5, u"ignored");
  EXPECT_EQ(a.GetSize(), 2);

  a.SetSize(4);  // grows with empty strings
  EXPECT_EQ(a.GetSize(), 4);
  EXPECT_TRUE(a[3].IsEmpty());
  a[3] = u"three";
  // The array is now zero, in, in, 一, an empty string, three. Index 4, the empty one, is left out
  // of the check.
  a.InsertAt(1, u"in", 2);
  EXPECT_EQ(Join(a[0], a[1], a[2], a[3], a[5]), "zero|in|in|一|three");
  a.RemoveAt(1, 2);
  EXPECT_EQ(Join(a[0], a[1], a[3]), "zero|一|three");
  // Only index 3 exists from here on, so the count of 99 is cut to 1.
  a.RemoveAt(3, 99);  // to the end
  EXPECT_EQ(a.GetSize(), 3);
  // Index 5 lies beyond the 3 elements, so the array grows to 6 to reach it.
  a.SetAtGrow(5, u"five");
  EXPECT_EQ(a.GetSize(), 6);
  // The result is the index of the first appended element, which is the old size. Source and
  // target are the same object, so the number to copy must be fixed before growth; 6 elements
  // become 12.
  EXPECT_EQ(a.Append(a), 6);  // itself
  EXPECT_EQ(a.GetSize(), 12);
  // The copy of index 5, moved up by the old size of 6.
  EXPECT_EQ(U8(a[11]), "five");
  a.SetSize(1);
  EXPECT_EQ(a.GetSize(), 1);
  // A negative size counts as zero.
  a.SetSize(-3);
  EXPECT_EQ(a.GetSize(), 0);
  // Gives RemoveAll something to remove, as the array is already empty here.
  a.Add(u"x");
  a.RemoveAll();
  EXPECT_TRUE(a.IsEmpty());
}

}  // namespace
