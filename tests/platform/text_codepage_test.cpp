// Code page 936 and UTF-8 <-> UTF-16 with Windows' rules.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ce/errors.h"
#include "ce/text.h"

using ce::BOOL;
using ce::WCHAR;

namespace {

// "正在准备启动升级程序....", as the launcher shows it, and its code page 936
// bytes (checked against `iconv -f UTF-8 -t CP936`).
const std::u16string kPreparing = u"正在准备启动升级程序....";
// Ten characters of two bytes and four dots make 24 bytes for 14 UTF-16 units. Tests in both
// directions compare the two constants, so change them together.
const std::string kPreparingGbk =
    "\xD5\xFD\xD4\xDA\xD7\xBC\xB1\xB8\xC6\xF4\xB6\xAF\xC9\xFD\xBC\xB6\xB3\xCC\xD0\xF2....";

// Converts with an exact-size buffer after a size query, as callers do.
struct Decoded {
  // 0 on failure, and text is then empty. With length -1 the count includes the terminator.
  int result;           // what the conversion returned
  ce::DWORD error;      // GetLastError() after a failure
  std::u16string text;  // what it produced
};

// Asks for the size, then converts into a buffer of exactly that size. With length -1 the returned
// text ends in a zero unit, which callers must expect in their comparison.
Decoded Decode(ce::UINT codePage, ce::DWORD flags, const std::string& bytes, int length) {
  ce::SetLastError(0);
  const int needed = ce::MultiByteToWideChar(codePage, flags, bytes.data(), length, nullptr, 0);
  // Bad input must already fail in the size query, so the error is read here, before another call
  // can change it.
  if (needed == 0) return {0, ce::GetLastError(), {}};
  // The '#' filling makes units that the conversion counted but did not write show up in the
  // comparison.
  std::u16string out(static_cast<size_t>(needed), u'#');
  const int n = ce::MultiByteToWideChar(codePage, flags, bytes.data(), length, out.data(), needed);
  EXPECT_EQ(n, needed) << "the size query and the conversion agree";
  return {n, ce::GetLastError(), out};
}

// ---- multibyte to wide ------------------------------------------------------------

TEST(TextCodePage, Cp936ToWide) {
  struct Case {
    std::string bytes;
    ce::DWORD flags;
    std::u16string want;  // empty: fails with `error`
    ce::DWORD error;
  };
  const ce::DWORD strict = ce::MB_ERR_INVALID_CHARS;
  // A C++ hex escape takes every hex digit that follows, so the letter b after \xFF is written
  // \x62. In "\x81\x30z" the byte 0x30 cannot be a trail byte: the lead byte alone becomes '?' and
  // 0x30 is read again as the digit 0. With the strict flag, a bad byte fails the whole call
  // instead.
  const std::vector<Case> cases = {
      {kPreparingGbk, 0, kPreparing, 0},
      {"<Update Version=\"1.0\"/>", 0, u"<Update Version=\"1.0\"/>", 0},
      {"\x80", 0, u"\u20AC", 0},             // the euro sign of code page 936
      {"A\x81\x40\x42", 0, u"A\u4E02B", 0},  // a trail byte in the ASCII range
      {"\xD5\xFD@\xD5\xFD", 0, u"正@正", 0},
      {"a\xFF\x62", 0, u"a?b", 0},  // 0xFF is no character
      {"a\xFF\x62", strict, u"", ce::ERROR_NO_UNICODE_TRANSLATION},
      {"\x81\x30z", 0, u"?0z", 0},  // a lead byte without a trail
      {"\x81\x7F", 0, u"?\x7F", 0},
      {"\x81\xFF\xD5\xFD", 0, u"??正", 0},  // a bad pair goes byte by byte
      {"ab\xD5", 0, u"ab?", 0},             // a lead byte cut off at the end
      {"ab\xD5", strict, u"", ce::ERROR_NO_UNICODE_TRANSLATION},
      {kPreparingGbk, strict, kPreparing, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes) + " flags " + std::to_string(c.flags));
    // All three names must select the same code page, so each case runs once per name.
    for (ce::UINT cp : {ce::CP_ACP, ce::CP_OEMCP, ce::ANSI_CODE_PAGE}) {
      // The explicit length leaves out the terminator, so the result holds just the text.
      const Decoded d = Decode(cp, c.flags, c.bytes, static_cast<int>(c.bytes.size()));
      if (c.want.empty()) {
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.error, c.error);
      } else {
        // Compared as UTF-8 so that a failure prints readable text.
        EXPECT_EQ(ce::ToUtf8(d.text), ce::ToUtf8(c.want));
      }
    }
  }
}

TEST(TextCodePage, MinusOneCountsTheTerminator) {
  Decoded d = Decode(ce::CP_ACP, 0, kPreparingGbk, -1);
  // 10 Chinese characters + 4 dots + the terminator = 15.
  EXPECT_EQ(d.result, 15);
  EXPECT_EQ(d.text, kPreparing + u'\0');

  // The terminator right after a lead byte stays a terminator.
  d = Decode(ce::CP_ACP, 0, "ab\xD5", -1);
  // The length 4 is spelled out because building a string from a bare pointer would stop at the
  // zero. The cut-off lead byte gives '?' and must not swallow the terminator as its trail byte.
  EXPECT_EQ(d.text, std::u16string(u"ab?\0", 4));

  // An explicit length stops there and adds no zero; zeros inside are kept.
  const std::string withZero("a\0b", 3);
  d = Decode(ce::CP_ACP, 0, withZero, 3);
  EXPECT_EQ(d.text, std::u16string(u"a\0b", 3));
  // With -1 the input ends at the first zero, so "b" is never reached: one letter and the zero
  // make 2 units.
  d = Decode(ce::CP_ACP, 0, withZero, -1);
  EXPECT_EQ(d.text, std::u16string(u"a\0", 2));
}

TEST(TextCodePage, BufferSizes) {
  WCHAR buf[16];
  std::fill(std::begin(buf), std::end(buf), u'#');
  const char* text = "\xD5\xFD\xD4\xDA ok";  // 5 units
  EXPECT_EQ(ce::MultiByteToWideChar(ce::CP_ACP, 0, text, -1, nullptr, 0), 6);
  // A size of 0 makes this a query even though a buffer is given.
  EXPECT_EQ(ce::MultiByteToWideChar(ce::CP_ACP, 0, text, -1, buf, 0), 6);
  EXPECT_EQ(buf[0], u'#') << "a size query writes nothing";

  ce::SetLastError(0);
  // One unit short: the text takes 5 and its terminator the sixth, so the call fails instead of
  // dropping the terminator.
  EXPECT_EQ(ce::MultiByteToWideChar(ce::CP_ACP, 0, text, -1, buf, 5), 0);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(buf[5], u'#') << "nothing written past the size given";

  EXPECT_EQ(ce::MultiByteToWideChar(ce::CP_ACP, 0, text, -1, buf, 6), 6);
  EXPECT_EQ(std::u16string(buf), u"正在 ok");
  // Four bytes are two whole pairs. With an explicit length no terminator is added, so a buffer of
  // 2 is enough.
  EXPECT_EQ(ce::MultiByteToWideChar(ce::CP_ACP, 0, text, 4, buf, 2), 2);
}

TEST(TextCodePage, BadParameters) {
  WCHAR wide[8];
  char narrow[8];
  struct Case {
    const char* what;
    // Wrapped in a function so that the call runs inside the loop, after the last error has been
    // reset.
    std::function<int()> call;
  };
  // A null output is wrong here because a size of 8 comes with it; null with size 0 is the size
  // query. A default character is refused together with CP_UTF8. Each wide case mirrors the rule
  // for the other direction.
  const std::vector<Case> cases = {
      {"code page 437", [&] { return ce::MultiByteToWideChar(437, 0, "a", 1, wide, 8); }},
      {"code page 1252", [&] { return ce::MultiByteToWideChar(1252, 0, "a", 1, wide, 8); }},
      {"null input", [&] { return ce::MultiByteToWideChar(ce::CP_ACP, 0, nullptr, 1, wide, 8); }},
      {"length 0", [&] { return ce::MultiByteToWideChar(ce::CP_ACP, 0, "a", 0, wide, 8); }},
      {"length -2", [&] { return ce::MultiByteToWideChar(ce::CP_ACP, 0, "a", -2, wide, 8); }},
      {"null output", [&] { return ce::MultiByteToWideChar(ce::CP_ACP, 0, "a", 1, nullptr, 8); }},
      {"negative output", [&] { return ce::MultiByteToWideChar(ce::CP_ACP, 0, "a", 1, wide, -1); }},
      {"wide: code page 437",
       [&] { return ce::WideCharToMultiByte(437, 0, u"a", 1, narrow, 8, nullptr, nullptr); }},
      {"wide: null input",
       [&] {
         return ce::WideCharToMultiByte(ce::CP_ACP, 0, nullptr, 1, narrow, 8, nullptr, nullptr);
       }},
      {"wide: length 0",
       [&] {
         return ce::WideCharToMultiByte(ce::CP_ACP, 0, u"a", 0, narrow, 8, nullptr, nullptr);
       }},
      {"wide: null output",
       [&] {
         return ce::WideCharToMultiByte(ce::CP_ACP, 0, u"a", 1, nullptr, 8, nullptr, nullptr);
       }},
      {"wide: a default for UTF-8",
       [&] { return ce::WideCharToMultiByte(ce::CP_UTF8, 0, u"a", 1, narrow, 8, "?", nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases expect the same error, so without the reset a call that failed without setting it
    // would pass on the value of the one before.
    ce::SetLastError(0);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
  }
}

// ---- wide to multibyte ----------------------------------------------------------

TEST(TextCodePage, WideToCp936) {
  struct Case {
    std::u16string text;
    // The replacement for characters outside the code page; nullptr leaves it at '?'.
    const char* defaultChar;
    std::string want;
    bool usedDefault;
  };
  // A proper surrogate pair is one character and gives one default. In "\xDC00\xD800" the halves
  // are in the wrong order, so each counts as unpaired and gives its own.
  const std::vector<Case> cases = {
      {kPreparing, nullptr, kPreparingGbk, false},
      {u"FBoot\\fstd.dll", nullptr, "FBoot\\fstd.dll", false},
      {u"\u20AC", nullptr, "\x80", false},
      {u"a\u0E01b", nullptr, "a?b", true},  // Thai is not in the code page
      {u"a\u0E01b", "*", "a*b", true},
      {u"\U0001F600!", nullptr, "?!", true},  // one default for a surrogate pair
      {u"x\xD800y", nullptr, "x?y", true},    // an unpaired surrogate
      {u"\xDC00\xD800", nullptr, "??", true},
      {u"正\u0E01在", "-", "\xD5\xFD-\xD4\xDA", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ce::ToUtf8(c.text));
    const int length = static_cast<int>(c.text.size());
    // 7 is neither TRUE nor FALSE, so a flag that the call fails to write is noticed.
    BOOL used = 7;
    const int needed = ce::WideCharToMultiByte(ce::CP_ACP, 0, c.text.data(), length, nullptr, 0,
                                               c.defaultChar, &used);
    // An ASSERT, because the conversion below writes into a buffer of this size.
    ASSERT_EQ(needed, static_cast<int>(c.want.size()));
    std::string out(static_cast<size_t>(needed), '#');
    used = 7;
    // The query passed no flags and this call does, yet both must give the same length.
    EXPECT_EQ(ce::WideCharToMultiByte(ce::CP_ACP, ce::WC_NO_BEST_FIT_CHARS, c.text.data(), length,
                                      out.data(), needed, c.defaultChar, &used),
              needed);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(used, c.usedDefault ? ce::TRUE : ce::FALSE);
  }
}

TEST(TextCodePage, WideBufferSizes) {
  char buf[16];
  std::fill(std::begin(buf), std::end(buf), '#');
  EXPECT_EQ(ce::WideCharToMultiByte(ce::CP_ACP, 0, u"正在 ok", -1, nullptr, 0, nullptr, nullptr),
            8);
  ce::SetLastError(0);
  // Two characters of 2 bytes, a space and "ok" make 7 bytes, so 7 leaves no room for the
  // terminator and the call fails; 8 is the exact fit.
  EXPECT_EQ(ce::WideCharToMultiByte(ce::CP_ACP, 0, u"正在 ok", -1, buf, 7, nullptr, nullptr), 0);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(buf[7], '#');
  EXPECT_EQ(ce::WideCharToMultiByte(ce::CP_ACP, 0, u"正在 ok", -1, buf, 8, nullptr, nullptr), 8);
  EXPECT_EQ(std::string(buf), "\xD5\xFD\xD4\xDA ok");
}

// ---- UTF-8 ------------------------------------------------------------------------

TEST(TextCodePage, Utf8) {
  const std::string utf8 = "\xE6\xAD\xA3 \xF0\x9F\x98\x80";
  Decoded d = Decode(ce::CP_UTF8, 0, utf8, -1);
  EXPECT_EQ(d.text, std::u16string(u"正 \U0001F600") + u'\0');
  // C0 AF is not valid UTF-8. Each of the two bytes is replaced by itself, so two '?' appear; the
  // strict call below fails on the same input.
  d = Decode(ce::CP_UTF8, 0, "a\xC0\xAF\x62", 4);
  EXPECT_EQ(d.text, u"a??b");
  d = Decode(ce::CP_UTF8, ce::MB_ERR_INVALID_CHARS, "a\xC0\xAF\x62", 4);
  EXPECT_EQ(d.error, ce::ERROR_NO_UNICODE_TRANSLATION);

  char buf[16] = {};
  const std::u16string wide = u"正 \U0001F600";
  // 3 bytes for the Chinese character, 1 for the space, 4 for the surrogate pair and 1 for the
  // terminator = 9.
  EXPECT_EQ(ce::WideCharToMultiByte(ce::CP_UTF8, 0, wide.data(), -1, buf, 16, nullptr, nullptr), 9);
  EXPECT_EQ(std::string(buf), utf8);
}

// ---- big input ------------------------------------------------------------------------

// Long runs on both sides of every path: ASCII widened directly, and runs of
// Chinese longer than one iconv chunk.
TEST(TextCodePage, LongMixedText) {
  // Both strings grow in step, one in code page 936 and one in UTF-16, so that each can serve as
  // input and as expected result.
  std::string bytes;
  std::u16string want;
  for (int i = 0; i < 200; ++i) {
    bytes += "<File Name=\"a.bin\"/>\r\n";
    want += u"<File Name=\"a.bin\"/>\r\n";
    // The euro sign is one byte, so the pairs after it sit at odd offsets
    // and some fall across the pieces given to iconv.
    bytes += "\x80";
    want += u"\u20AC";
    // The Chinese run grows by 7 repeats a round, from none to 1393 repeats or 5572 bytes in the
    // last, so run lengths and positions vary widely.
    for (int k = 0; k < i * 7; ++k) {
      // The first 4 bytes are the two characters appended to the wide text on the next line.
      bytes += kPreparingGbk.substr(0, 4);
      want += u"正在";
    }
  }
  // The strict flag turns a pair broken between two pieces into a failure instead of a '?' in the
  // middle of the text.
  Decoded d = Decode(ce::CP_ACP, ce::MB_ERR_INVALID_CHARS, bytes, static_cast<int>(bytes.size()));
  ASSERT_EQ(d.text.size(), want.size());
  // EXPECT_TRUE on the comparison keeps a failure from printing two strings of over a hundred
  // thousand characters.
  EXPECT_TRUE(d.text == want);

  std::string back;
  // True means that no character needed a replacement; the euro sign must return to its single
  // byte.
  EXPECT_TRUE(ce::Utf16ToGbk(want, back));
  EXPECT_TRUE(back == bytes);

  // A long run of surrogate pairs after one unit: pairs fall across pieces.
  std::u16string faces = u"正";
  // The first character takes one unit, so every pair starts at an odd index and any piece that
  // ends at an even count cuts through a pair.
  for (int k = 0; k < 3000; ++k) faces += u"\U0001F600";
  // One '?' for each pair, not for each half: 2 + 3000 = 3002 bytes.
  const std::string wantBytes = "\xD5\xFD" + std::string(3000, '?');
  BOOL used = ce::FALSE;
  const int needed = ce::WideCharToMultiByte(
      ce::CP_ACP, 0, faces.data(), static_cast<int>(faces.size()), nullptr, 0, nullptr, &used);
  ASSERT_EQ(needed, static_cast<int>(wantBytes.size()));
  std::string out(static_cast<size_t>(needed), '#');
  EXPECT_EQ(ce::WideCharToMultiByte(ce::CP_ACP, 0, faces.data(), static_cast<int>(faces.size()),
                                    out.data(), needed, nullptr, &used),
            needed);
  EXPECT_TRUE(out == wantBytes);
  EXPECT_EQ(used, ce::TRUE);
}

TEST(TextCodePage, ThreadsDoNotShareConverters) {
  std::vector<std::thread> threads;
  // One counter per thread, so the increments need no lock. The vector must keep its size while
  // the threads run, since they hold a reference to it.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, as the loop changes it while the threads run.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 300; ++i) {
        std::string gbk;
        // The invalid byte between two good texts makes every round pass through error handling
        // and then carry on. Converter state left over from it, or from another thread, would
        // damage the second half.
        if (ce::GbkToUtf16(kPreparingGbk + "\xFF" + kPreparingGbk) !=
                kPreparing + u"?" + kPreparing ||
            !ce::Utf16ToGbk(kPreparing, gbk) || gbk != kPreparingGbk) {
          ++failures[t];
        }
      }
    });
  }
  // The joins must come before the counters are read, and before the vector is destroyed:
  // destroying a thread that was not joined ends the program.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// ---- C runtime and helpers -------------------------------------------------------

TEST(TextCodePage, CRuntime) {
  WCHAR wide[8];
  std::fill(std::begin(wide), std::end(wide), u'#');
  // With a null destination the call only measures: the count leaves out the terminator and the
  // limit of 0 is ignored.
  EXPECT_EQ(ce::mbstowcs(nullptr, "\xD5\xFD\xD4\xDA ok", 0), 5u);
  EXPECT_EQ(ce::mbstowcs(wide, "\xD5\xFD\xD4\xDA ok", 8), 5u);
  EXPECT_EQ(std::u16string(wide), u"正在 ok");
  std::fill(std::begin(wide), std::end(wide), u'#');
  // The limit is in units: the two characters and the space fill all 3, so the fourth keeps its
  // '#'.
  EXPECT_EQ(ce::mbstowcs(wide, "\xD5\xFD\xD4\xDA ok", 3), 3u);
  EXPECT_EQ(std::u16string(wide, 4), u"正在 #") << "no terminator when n is reached";
  errno = 0;
  // These functions fail on a byte that is no character, where MultiByteToWideChar without the
  // strict flag puts a '?'.
  EXPECT_EQ(ce::mbstowcs(wide, "a\xFF", 8), static_cast<size_t>(-1));
  EXPECT_EQ(errno, EILSEQ);

  char narrow[8];
  std::fill(std::begin(narrow), std::end(narrow), '#');
  EXPECT_EQ(ce::wcstombs(nullptr, u"正在 ok", 0), 7u);
  EXPECT_EQ(ce::wcstombs(narrow, u"正在 ok", 8), 7u);
  EXPECT_EQ(std::string(narrow), "\xD5\xFD\xD4\xDA ok");
  std::fill(std::begin(narrow), std::end(narrow), '#');
  // The first character takes 2 of the 3 bytes and the second would need 2 more, so the conversion
  // stops at 2.
  EXPECT_EQ(ce::wcstombs(narrow, u"正在", 3), 2u) << "a character is never split";
  // The byte left over receives a zero, and the one beyond the limit is untouched.
  EXPECT_EQ(std::string(narrow, 4), std::string("\xD5\xFD\0#", 4));
  EXPECT_EQ(ce::wcstombs(narrow, u"a\u0E01", 8), static_cast<size_t>(-1));

  EXPECT_EQ(ce::GetACP(), 936u);
  EXPECT_EQ(ce::GbkToUtf16("\xD5\xFD\xFF"), u"正?");
  std::string gbk;
  // False reports the loss, but the output is still filled, with '?' for the missing character.
  EXPECT_FALSE(ce::Utf16ToGbk(u"a\u0E01", gbk));
  EXPECT_EQ(gbk, "a?");
}

}  // namespace
