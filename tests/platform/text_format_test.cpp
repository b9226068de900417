// The printf-style formatter into UTF-16.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ce/text.h"
#include "ce/types.h"

using ce::Format;
using ce::WCHAR;

namespace {

// Copies each char into one UTF-16 unit, which is right for ASCII only; the generated format
// strings hold nothing else.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Both texts are finished while the list is built, so Check only compares them.
struct Case {
  std::u16string got;   // what the formatter made
  std::u16string want;  // what it should have made
};

// Compares as UTF-8 for readable failures. The case number counts from 0 in the order of the list,
// so it names the entry at fault.
void Check(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ce::ToUtf8(cases[i].got), ce::ToUtf8(cases[i].want)) << "case " << i;
  }
}

TEST(TextFormat, TheDevicePrograms) {
  // 4*256 + 5*16 + 9 = 1113, hence 0x459 below.
  const ce::DWORD error = 1113;
  const ce::DWORD handle = 0x00A1B2C3;
  Check({
      {Format(u"OSLib: Platform is %d \r\n", 3), u"OSLib: Platform is 3 \r\n"},
      {Format(u"gSysConfig->productType = %s\r\n", u"A4"), u"gSysConfig->productType = A4\r\n"},
      {Format(u"AutoInstallLauncher: Create process fail, error Id = 0x%x \n\r", error),
       u"AutoInstallLauncher: Create process fail, error Id = 0x459 \n\r"},
      {Format(u"DSK name %s,handle 0x%08X\r\n", u"DSK2:", handle),
       u"DSK name DSK2:,handle 0x00A1B2C3\r\n"},
      {Format(u"%s%s", u"\\Storage Card", u"\\Update"), u"\\Storage Card\\Update"},
      {Format(u"%d%%", 57), u"57%"},
  });
}

TEST(TextFormat, Integers) {
  // The h prefixes cut the argument: 70000 - 65536 = 4464, and 300 - 256 = 44, which is 2c in hex.
  // A zero with precision 0 prints no digits, and '#' adds no 0x to a zero. In "%#010x" the width
  // includes the prefix, leaving 8 digits.
  Check({
      {Format(u"%d", 0), u"0"},
      {Format(u"%d", -42), u"-42"},
      {Format(u"%i", INT32_MIN), u"-2147483648"},
      {Format(u"%u", -1), u"4294967295"},
      {Format(u"%x", -42), u"ffffffd6"},
      {Format(u"%X", 0xBEEFu), u"BEEF"},
      {Format(u"%08X", 0x1234u), u"00001234"},
      {Format(u"%08X", 0xDEADBEEFu), u"DEADBEEF"},
      {Format(u"%o", 8), u"10"},
      {Format(u"%5d|%-5d|", 42, 42), u"   42|42   |"},
      {Format(u"%05d", -42), u"-0042"},
      {Format(u"%+d % d %+d", 5, 5, -5), u"+5  5 -5"},
      {Format(u"%.3d", 7), u"007"},
      {Format(u"%08.3d", 7), u"     007"},  // a precision turns off the zero padding
      {Format(u"%.0d|%.0x", 0, 0), u"|"},
      {Format(u"%#x %#X %#x", 255, 255, 0), u"0xff 0XFF 0"},
      {Format(u"%#o %#o", 8, 0), u"010 0"},
      {Format(u"%#010x", 255), u"0x000000ff"},
      {Format(u"%*d|%-*d|", 4, 1, 3, 2), u"   1|2  |"},
      {Format(u"%*d|", -4, 1), u"1   |"},  // a negative width means '-'
      {Format(u"%.*d", 4, 9), u"0009"},
      {Format(u"%hd %hu", 70000, 70000), u"4464 4464"},
      {Format(u"%hhd %hhx", 300, 300), u"44 2c"},
  });
}

TEST(TextFormat, LengthPrefixes) {
  const ce::DWORD all = 0xFFFFFFFF;
  const ce::LONG minus = -5;
  Check({
      // long is 32 bits on the unit: a DWORD printed with %ld is negative there
      {Format(u"%ld %lu %lx", all, all, all), u"-1 4294967295 ffffffff"},
      {Format(u"%ld", minus), u"-5"},
      {Format(u"%lld", INT64_MIN), u"-9223372036854775808"},
      {Format(u"%llu", UINT64_MAX), u"18446744073709551615"},
      {Format(u"%I64d %I64X", int64_t{-1}, uint64_t{0x123456789ABCull}), u"-1 123456789ABC"},
      {Format(u"%I32d", -7), u"-7"},
      {Format(u"%zu", SIZE_MAX), u"18446744073709551615"},
      {Format(u"%zd", std::ptrdiff_t{-3}), u"-3"},
      {Format(u"%jd", std::intmax_t{-9}), u"-9"},
      {Format(u"%Iu", SIZE_MAX), u"18446744073709551615"},
  });
}

TEST(TextFormat, Pointers) {
  // At least 8 upper-case digits, and 16 as soon as the value needs more than 32 bits. A width
  // pads with spaces outside the zeros: 10 gives two spaces before 8 digits.
  Check({
      {Format(u"%p", reinterpret_cast<void*>(0x1234)), u"00001234"},
      {Format(u"%p", static_cast<void*>(nullptr)), u"00000000"},
      {Format(u"%p", reinterpret_cast<void*>(0xFFFFFFFFu)), u"FFFFFFFF"},
      {Format(u"%p", reinterpret_cast<void*>(0x7F12345678ABull)), u"00007F12345678AB"},
      {Format(u"[%10p]", reinterpret_cast<void*>(0xAB)), u"[  000000AB]"},
  });
}

TEST(TextFormat, TextAndCharacters) {
  const char gbk[] = "\xD5\xFD\xD4\xDA";  // "正在" in code page 936
  // The null pointers are cast so that they travel as pointers of the type the conversion reads.
  // Precision 1 on the GBK text keeps one whole character, which is two bytes, and does not split
  // it.
  Check({
      {Format(u"%s", static_cast<const WCHAR*>(nullptr)), u"(null)"},
      {Format(u"%S|%hs", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)),
       u"(null)|(null)"},
      {Format(u"[%6s][%-6s]", u"ab", u"ab"), u"[    ab][ab    ]"},
      {Format(u"[%.2s][%5.1s]", u"abc", u"abc"), u"[ab][    a]"},
      {Format(u"[%.*s]", 3, u"abcdef"), u"[abc]"},
      {Format(u"%s", u"正在准备启动升级程序...."), u"正在准备启动升级程序...."},
      {Format(u"%ls|%ws", u"wide", u"too"), u"wide|too"},
      {Format(u"%S|%hs", gbk, "ascii"), u"正在|ascii"},
      {Format(u"[%.1S]", gbk), u"[正]"},  // precision counts characters
      {Format(u"%c%c%c", u'O', 0x4E2D, u'K'), u"O中K"},
      {Format(u"[%3c][%-3c]", u'x', u'y'), u"[  x][y  ]"},
      {Format(u"%C%hc%lc", 'A', 'b', 0x6587), u"Ab文"},
      {Format(u"%C", 0x80), u"\u20AC"},  // one byte of code page 936
  });
}

TEST(TextFormat, UnknownConversionsAndLooseEnds) {
  // An unknown conversion is copied with its flags and width and takes no argument, so in "%d %q
  // %d" the second %d still receives 2. %n is treated the same way, so nothing is written through
  // a pointer.
  Check({
      {Format(u"100%"), u"100%"},
      {Format(u"%y and %5k", 1), u"%y and %5k"},
      {Format(u"a%-"), u"a%-"},
      {Format(u"%n"), u"%n"},
      {Format(u"%5%"), u"%"},
      {Format(u"%d %q %d", 1, 2), u"1 %q 2"},  // no argument taken by an unknown one
  });
}

TEST(TextFormat, FloatingPointTakesItsArgument) {
  // The %d after %.2f shows that the double was taken off the list in full. 12346 rounds to
  // 1.235e+04, 9 characters, so width 10 adds one space.
  Check({
      {Format(u"%.2f|%d", 3.14159, 7), u"3.14|7"},
      {Format(u"%10.3e", 12346.0), u" 1.235e+04"},
      {Format(u"%g %G", 0.5, 1e-10), u"0.5 1E-10"},
      {Format(u"%Lf", 2.5L), u"2.500000"},
  });
}

// Integer conversions against the host's printf for every combination of
// flags, width and precision that both define the same way.
TEST(TextFormat, IntegersAgreeWithPrintf) {
  // 10 flag sets, 4 widths, 4 precisions, 5 conversions and 8 values make 6400 comparisons.
  const std::vector<std::string> flags = {"", "-", "+", " ", "0", "#", "-0", "+0", "#0", "- +"};
  const std::vector<std::string> widths = {"", "1", "6", "12"};
  const std::vector<std::string> precisions = {"", ".0", ".1", ".5"};
  // Both ends of the range are included: INT32_MIN has no positive counterpart in 32 bits, so its
  // sign cannot simply be flipped.
  const std::vector<int> values = {0, 1, -1, 42, -42, 255, INT32_MAX, INT32_MIN};
  for (const std::string& f : flags) {
    for (const std::string& w : widths) {
      for (const std::string& p : precisions) {
        for (char conv : {'d', 'u', 'x', 'X', 'o'}) {
          const std::string fmt = "%" + f + w + p + conv;
          const std::u16string wideFmt = Widen(fmt);
          for (int v : values) {
            char want[64];
            std::snprintf(want, sizeof want, fmt.c_str(), v);
            // ASSERT stops at the first mismatch, since one wrong rule could otherwise fail in
            // hundreds of combinations.
            ASSERT_EQ(ce::ToUtf8(Format(wideFmt.c_str(), v)), want) << fmt << " " << v;
          }
        }
      }
    }
  }
}

TEST(TextFormat, CutsToTheBufferAndReturnsTheFullLength) {
  WCHAR buf[8];
  struct Case {
    size_t count;         // buffer size passed
    int value;            // formatted with "%d-%s"
    std::u16string want;  // buffer contents
  };
  // The count includes the terminator: "12-abcd" is 7 units and just fits in 8, while "123-abcd"
  // loses its last letter. With a count of 1 only the terminator is left.
  const std::vector<Case> cases = {
      {8, 12, u"12-abcd"},
      {8, 123, u"123-abc"},
      {5, 123456, u"1234"},
      {1, 5, u""},
  };
  for (const Case& c : cases) {
    std::fill(std::begin(buf), std::end(buf), u'#');
    const int n = ce::swprintf(buf, c.count, u"%d-%s", c.value, u"abcd");
    // The digits plus the 5 units of "-abcd". The full length is returned even when the text was
    // cut, so a result of count or more tells the caller about the cut.
    EXPECT_EQ(n, static_cast<int>(std::to_string(c.value).size() + 5));
    EXPECT_EQ(std::u16string(buf), c.want);
    // buf has 8 units, so a count of 8 has no unit behind it to look at.
    if (c.count < 8) {
      EXPECT_EQ(buf[c.count], u'#') << "nothing written past count";
    }
  }
  EXPECT_EQ(ce::swprintf(nullptr, 0, u"%s", u"measure me"), 10);
  // The text is exactly as long as the count, so its last letter gives way to the terminator.
  EXPECT_EQ(ce::_snwprintf(buf, 3, u"%s", u"xyz"), 3);
  EXPECT_EQ(std::u16string(buf), u"xy");
}

TEST(TextFormat, WsprintfStopsAt1024Units) {
  // Larger than the limit, so that the unit just behind it can be checked without leaving the
  // buffer.
  std::vector<WCHAR> buf(1100, u'#');
  const std::u16string longText(2000, u'a');
  EXPECT_EQ(ce::wsprintfW(buf.data(), u"%s", longText.c_str()), 2000);
  // 1023 letters and the terminator fill the 1024 units, yet the call above returns the full 2000.
  EXPECT_EQ(buf[1023], 0);
  EXPECT_EQ(buf[1024], u'#');
}

// A variadic wrapper, as the debug print and CString::Format are.
int Print(WCHAR* out, size_t count, const WCHAR* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The callee reads the arguments through this list, so here it may only be ended afterwards, not
  // read again.
  const int n = ce::vswprintf(out, count, fmt, args);
  va_end(args);
  return n;
}

// Formats the same arguments through FormatV and vswprintf and expects equal text. Results must
// stay under 64 units, or the buffer version would be cut and differ.
std::u16string PrintBoth(const WCHAR* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  // A va_list cannot be read twice, so the copy is made before FormatV uses the first; each needs
  // its own va_end.
  va_copy(again, args);
  std::u16string first = ce::FormatV(fmt, args);
  WCHAR buf[64];
  ce::vswprintf(buf, 64, fmt, again);
  va_end(again);
  va_end(args);
  EXPECT_EQ(first, std::u16string(buf));
  return first;
}

TEST(TextFormat, ThroughAVaList) {
  WCHAR buf[64];
  // Enough arguments that some travel on the stack, mixed 32 and 64 bits.
  const int n = Print(buf, 64, u"%d %lld %d %s %d %I64x %d %c %u", 1, 2LL, 3, u"four", 5,
                      uint64_t{0x66}, 7, u'8', 9u);
  // A 64-bit argument read as 32 bits, or the reverse, would shift the values after it, so one
  // wrong read spoils the rest of the line.
  EXPECT_EQ(std::u16string(buf), u"1 2 3 four 5 66 7 8 9");
  EXPECT_EQ(n, 21);
  // The -2L is passed as the host's long, but %ld must still print it as a 32-bit value.
  EXPECT_EQ(PrintBoth(u"%08X-%s-%ld", 0xABCu, u"x", -2L), u"00000ABC-x--2");
}

}  // namespace
