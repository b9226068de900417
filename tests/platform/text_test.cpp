// Wide string functions, case folding, number parsing and UTF-8 helpers.
#include "ce/text.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

using ce::WCHAR;

namespace {

// ---- case ---------------------------------------------------------------------

TEST(TextCase, PairsOfEachScript) {
  // One row per letter pair. The loop below checks both directions, and that a letter already in
  // the wanted case stays as it is.
  struct Case {
    char16_t upper, lower;
  };
  // The rows sample places where a single offset rule would break. A and a lie 0x20 apart, but
  // U+0178 pairs with U+00FF far below it, U+04C0 pairs with U+04CF 15 higher, and capitals are
  // even at U+0100 but odd at U+0139.
  const std::vector<Case> cases = {
      {u'A', u'a'},     {u'Z', u'z'},     {0x00C0, 0x00E0}, {0x00DE, 0x00FE}, {0x0178, 0x00FF},
      {0x0100, 0x0101}, {0x012E, 0x012F}, {0x0132, 0x0133}, {0x0139, 0x013A}, {0x0147, 0x0148},
      {0x014A, 0x014B}, {0x0176, 0x0177}, {0x0179, 0x017A}, {0x017D, 0x017E}, {0x0386, 0x03AC},
      {0x0388, 0x03AD}, {0x038C, 0x03CC}, {0x038F, 0x03CE}, {0x0391, 0x03B1}, {0x03A9, 0x03C9},
      {0x03AB, 0x03CB}, {0x0401, 0x0451}, {0x040F, 0x045F}, {0x0410, 0x0430}, {0x042F, 0x044F},
      {0x0460, 0x0461}, {0x0490, 0x0491}, {0x04C0, 0x04CF}, {0x04C1, 0x04C2}, {0x04D0, 0x04D1},
      {0x04FE, 0x04FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << int(c.upper));
    EXPECT_EQ(ce::towlower(c.upper), c.lower);
    EXPECT_EQ(ce::towupper(c.lower), c.upper);
    EXPECT_EQ(ce::towupper(c.upper), c.upper);
    EXPECT_EQ(ce::towlower(c.lower), c.lower);
  }
  // This mapping goes one way only: U+03C2 becomes U+03A3, whose lower case is U+03C3. It would
  // fail the round trip of the table above, so it is checked apart.
  EXPECT_EQ(ce::towupper(0x03C2), 0x03A3) << "final sigma upper-cases to sigma";
  // These must pass through unchanged. '@' and '[' border A to Z, U+00D7 and U+00F7 sit 0x20 apart
  // inside the Latin-1 letter ranges, U+03A2 is a gap among the Greek capitals, and U+D800 is half
  // of a surrogate pair.
  for (char16_t same : {u'_', u'@', u'[', u'1', char16_t(0x00D7), char16_t(0x00F7),
                        char16_t(0x00DF), char16_t(0x00B5), char16_t(0x0131), char16_t(0x03A2),
                        char16_t(0x4E2D), char16_t(0xFF21), char16_t(0xD800)}) {
    EXPECT_EQ(ce::towupper(same), same) << int(same);
    EXPECT_EQ(ce::towlower(same), same) << int(same);
  }
}

// Every mapping made must be the Unicode one (glibc's C.UTF-8 tables), and
// upper then lower must come back, so folding never merges two letters.
TEST(TextCase, AgreesWithUnicodeWhereItMaps) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) GTEST_SKIP() << "no C.UTF-8 locale";
  // The counter is wider than 16 bits on purpose: a char16_t would wrap from 0xFFFF to 0 and the
  // loop would not end.
  for (unsigned c = 0; c < 0x10000; ++c) {
    const auto u = static_cast<char16_t>(c);
    const char16_t up = ce::towupper(u);
    const char16_t low = ce::towlower(u);
    // Only a changed unit is compared with the locale. A letter that Unicode maps but ce leaves
    // alone passes, so this test allows gaps in coverage but no wrong mapping.
    if (up != u) {
      EXPECT_EQ(up, towupper_l(c, utf8)) << std::hex << c;
      if (c != 0x03C2) {
        EXPECT_EQ(ce::towlower(up), u) << std::hex << c;
      }
    }
    if (low != u) {
      EXPECT_EQ(low, towlower_l(c, utf8)) << std::hex << c;
      EXPECT_EQ(ce::towupper(low), u) << std::hex << c;
    }
    // Nothing from U+0500 up may map at all. ASSERT stops at the first such unit instead of
    // reporting thousands of them.
    if (c >= 0x0500) {
      ASSERT_EQ(up, u);
      ASSERT_EQ(low, u);
    }
  }
  freelocale(utf8);
}

TEST(TextCase, CaseInsensitiveCompare) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int sign;
  };
  // '_' is 0x5F, so it sorts below 'a' (0x61) but would sort above 'A' (0x41) if the fold went to
  // upper case. The final sigma row needs more than lower-casing, which leaves U+03C2 alone; going
  // to upper case and back gives U+03C3 on both sides.
  const std::vector<Case> cases = {
      {u"\\FlashDisk\\FBoot", u"\\FLASHDISK\\fboot", 0},
      {u"Storage Card", u"storage card", 0},
      {u"ÉCOLE", u"école", 0},
      {u"ПРИВЕТ", u"привет", 0},
      {u"ΟΔΟΣ", u"οδος", 0},
      {u"οδος", u"οδοσ", 0},  // final sigma
      {u"abc", u"abd", -1},
      {u"ab", u"abc", -1},
      {u"", u"", 0},
      {u"_", u"A", -1},  // folds to lower case, as the C runtime does
      {u"中文", u"中文", 0},
      {u"ı", u"I", 1},  // dotless i has no partner here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ce::ToUtf8(c.a) + " vs " + ce::ToUtf8(c.b));
    const int r = ce::_wcsicmp(c.a, c.b);
    // Only the sign of the result is compared, since its size is not part of the contract.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    // Swapping the arguments must flip the sign, or sorting with this comparison would be
    // inconsistent.
    const int back = ce::_wcsicmp(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
  // Six units cover "FBOOT." and are equal after folding; the seventh compares b with t and
  // decides.
  EXPECT_EQ(ce::_wcsnicmp(u"FBOOT.bin", u"fboot.txt", 6), 0);
  EXPECT_LT(ce::_wcsnicmp(u"FBOOT.bin", u"fboot.txt", 7), 0);
  EXPECT_EQ(ce::_wcsnicmp(u"ab", u"AB", 10), 0) << "stops at the terminator";
}

TEST(TextCase, InPlaceConversions) {
  // An array, not a pointer to the literal, because the conversions write into it. ÿ to Ÿ crosses
  // from U+00FF to U+0178 and still takes one unit, so the length stays the same.
  WCHAR s[] = u"Flash Ёж Ω ÿ 1_";
  EXPECT_EQ(ce::_wcsupr(s), s);
  EXPECT_EQ(std::u16string(s), u"FLASH ЁЖ Ω Ÿ 1_");
  ce::_wcslwr(s);
  EXPECT_EQ(std::u16string(s), u"flash ёж ω ÿ 1_");
}

// ---- string functions -----------------------------------------------------------

TEST(TextString, CopyAndAppend) {
  WCHAR buf[8];
  // The filler makes a write beyond the count visible: after a copy with n = 5, index 5 must still
  // hold '#'.
  std::fill(std::begin(buf), std::end(buf), u'#');
  ce::wcsncpy(buf, u"ab", 5);
  EXPECT_EQ(std::u16string(buf, 6), std::u16string(u"ab\0\0\0#", 6)) << "pads with zeros to n";
  ce::wcsncpy(buf, u"abcdef", 3);
  EXPECT_EQ(std::u16string(buf, 4), std::u16string(u"abc\0", 4)) << "no terminator added";

  WCHAR cat[16] = u"Fboot";
  ce::wcscat(cat, u"\\");
  // Takes only "logo" from the source and then adds a terminator, which the comparison on the next
  // line relies on.
  ce::wcsncat(cat, u"logo.bmp", 4);
  EXPECT_EQ(std::u16string(cat), u"Fboot\\logo");
  ce::wcscpy(cat, u"x");
  EXPECT_EQ(ce::wcslen(cat), 1u);
  EXPECT_EQ(ce::wcsnlen(u"abcdef", 3), 3u);
  EXPECT_EQ(ce::wcsnlen(u"ab", 3), 2u);
}

TEST(TextString, CompareAndSearch) {
  EXPECT_EQ(ce::wcscmp(u"abc", u"abc"), 0);
  EXPECT_LT(ce::wcscmp(u"abc", u"abd"), 0);
  EXPECT_LT(ce::wcscmp(u"ab", u"abc"), 0);
  // Taken as a signed 16-bit value, U+FFFF would be -1 and sort below 'a'.
  EXPECT_GT(ce::wcscmp(u"\xFFFF", u"a"), 0) << "units are unsigned";
  EXPECT_EQ(ce::wcsncmp(u"abcX", u"abcY", 3), 0);
  EXPECT_NE(ce::wcsncmp(u"abcX", u"abcY", 4), 0);

  // The backslashes are at 0, 13 and 20, and "Update" starts at 14; the offsets expected below
  // come from this.
  const WCHAR* path = u"\\Storage Card\\Update\\fstd.dll";
  EXPECT_EQ(ce::wcschr(path, u'\\'), path);
  EXPECT_EQ(ce::wcsrchr(path, u'\\'), path + 20);
  EXPECT_EQ(ce::wcschr(path, u'Q'), nullptr);
  EXPECT_EQ(ce::wcschr(path, 0), path + ce::wcslen(path)) << "the terminator is found";
  EXPECT_EQ(ce::wcsrchr(path, 0), path + ce::wcslen(path));
  EXPECT_EQ(ce::wcsstr(path, u"Update"), path + 14);
  EXPECT_EQ(ce::wcsstr(path, u"Updates"), nullptr);
  EXPECT_EQ(ce::wcsstr(path, u""), path);
  const WCHAR* aaab = u"aaab";
  // At offset 0 "aa" matches and the third unit fails. The search must go on from offset 1, not
  // from where the mismatch was, or it would miss the match.
  EXPECT_EQ(ce::wcsstr(aaab, u"aab"), aaab + 1) << "retries after a partial match";
}

// ---- numbers ------------------------------------------------------------------

TEST(TextNumber, ParsesLikeTheCRuntime) {
  struct Case {
    const char16_t* text;
    int base;
    long value;
    size_t used;  // units consumed
    bool range;   // errno ERANGE expected
  };
  // The used count includes leading blanks and the sign: two spaces, a tab, '-' and three digits
  // make 7. In "019" base 0 selects octal, so the 9 ends the number after 2 units. An overflowing
  // number is clamped but its digits are still consumed, hence 23 in the last row.
  const std::vector<Case> cases = {
      {u"123", 10, 123, 3, false},
      {u"  \t-123abc", 10, -123, 7, false},
      {u"+7", 10, 7, 2, false},
      {u"0x1A", 0, 26, 4, false},
      {u"0X1a", 16, 26, 4, false},
      {u"1a", 16, 26, 2, false},
      {u"017", 0, 15, 3, false},
      {u"019", 0, 1, 2, false},
      {u"0x", 16, 0, 1, false},  // the x is not part of the number
      {u"0xg", 0, 0, 1, false},
      {u"z", 36, 35, 1, false},
      {u"", 10, 0, 0, false},
      {u"  +", 10, 0, 0, false},  // no digits: nothing consumed
      {u"abc", 10, 0, 0, false},
      {u"2147483647", 10, 2147483647, 10, false},
      {u"2147483648", 10, 2147483647, 10, true},  // long is 32 bits on the unit
      {u"-2147483648", 10, -2147483648L, 11, false},
      {u"-2147483649", 10, -2147483648L, 11, true},
      {u"99999999999999999999999", 10, 2147483647, 23, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ce::ToUtf8(c.text));
    WCHAR* end = nullptr;
    // A successful parse does not clear errno, so a range error from an earlier row would show up
    // in this one.
    errno = 0;
    EXPECT_EQ(ce::wcstol(c.text, &end, c.base), c.value);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.used);
    EXPECT_EQ(errno == ERANGE, c.range);
  }
}

TEST(TextNumber, UnsignedAndAtoi) {
  WCHAR* end = nullptr;
  EXPECT_EQ(ce::wcstoul(u"4294967295", &end, 10), 4294967295ul);
  errno = 0;
  EXPECT_EQ(ce::wcstoul(u"4294967296", &end, 10), 4294967295ul);
  EXPECT_EQ(errno, ERANGE);
  // Negation wraps at 32 bits even where the host's unsigned long is wider: 0 - 1 gives
  // 4294967295, not a 64-bit value.
  EXPECT_EQ(ce::wcstoul(u"-1", &end, 10), 4294967295ul) << "negated in 32 bits";
  EXPECT_EQ(ce::wcstoul(u"0xFFFFFFFF", &end, 0), 0xFFFFFFFFul);
  errno = 0;
  // Base 1 is not a valid base, so the digits are not read and errno tells this apart from a real
  // zero.
  EXPECT_EQ(ce::wcstoul(u"12", &end, 1), 0ul);
  EXPECT_EQ(errno, EINVAL);

  EXPECT_EQ(ce::_wtoi(u" 42px"), 42);
  EXPECT_EQ(ce::_wtoi(u"-0"), 0);
  EXPECT_EQ(ce::_wtoi(u"0x10"), 0) << "_wtoi is decimal only";
  EXPECT_EQ(ce::_wtoi(u"abc"), 0);
  EXPECT_EQ(ce::_wtoi(nullptr), 0);
}

// ---- UTF-8 ------------------------------------------------------------------------

TEST(TextUtf8, ConvertsBothWays) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  // U+1F600 takes four bytes in UTF-8 and two units in UTF-16: 0xF600 above 0x10000 splits into
  // D83D and DE00. The last row gives its length explicitly, as a literal would otherwise end at
  // the inner zero.
  const std::vector<Case> cases = {
      {"", u""},
      {"FBoot\\fstd.dll", u"FBoot\\fstd.dll"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE6\xAD\xA3\xE5\x9C\xA8", u"正在"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ce::ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(ce::FromUtf8(c.utf8), c.utf16);
  }
}

TEST(TextUtf8, BrokenInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  // One U+FFFD per maximal broken subsequence.
  const std::vector<Case> decode = {
      {"\x80", u"\uFFFD"},
      {"a\xBF\x62", u"a\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5", u"\uFFFD"},
      {"\xE6\xAD", u"\uFFFD"},  // cut short at the end
      {"\xE6\xAD\x61", u"\uFFFDa"},
      {"\xF0\x9F\x98", u"\uFFFD"},
  };
  // The input is printed in escaped form on failure, since these bytes are not valid text.
  for (const Case& c : decode)
    EXPECT_EQ(ce::FromUtf8(c.utf8), c.utf16) << testing::PrintToString(c.utf8);

  EXPECT_EQ(ce::ToUtf8(u"a\xD800"), "a\xEF\xBF\xBD");
  // The b is written as \x62 because a plain b would be read as one more hex digit of the escape
  // before it.
  EXPECT_EQ(ce::ToUtf8(u"\xDC00\x62"), "\xEF\xBF\xBD\x62");
  // The first high surrogate has no partner and is replaced; the second joins the low one to make
  // U+10000, so one bad unit does not swallow the pair after it.
  EXPECT_EQ(ce::ToUtf8(u"\xD800\xD800\xDC00"), "\xEF\xBF\xBD\xF0\x90\x80\x80");
}

}  // namespace
