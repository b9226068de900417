// manifest_values_test.cpp - decimal attributes, HJY texts and FILE_PATH.
#include <gtest/gtest.h>

#include <string>

#include "updater/package.h"

namespace {

// A document whose current element is <E NAME="value"/> (or <E/> when the
// value is absent).
struct Doc {
  explicit Doc(const std::u16string& tag) {
    EXPECT_TRUE(doc.SetText(ce::CString(tag)));
    EXPECT_TRUE(doc.SeekSibling(nullptr));
  }
  XmlDocument doc;
};

struct DecimalCase {
  const char16_t* tag;  // the element
  ce::LONG value;       // AttributeToInt(V)
};

TEST(AttributeToInt, ReadsLikeTheDevicesStrtol) {
  const DecimalCase cases[] = {
      {u"<E V=\"12\"/>", 12},
      {u"<E V=\"12abc\"/>", 12},
      {u"<E V=\"-3\"/>", -3},
      {u"<E V=\"+7\"/>", 7},
      {u"<E V=\" \t 42\"/>", 42},
      {u"<E V=\"abc\"/>", 0},
      {u"<E V=\"-\"/>", 0},
      {u"<E V=\"\"/>", 0},
      {u"<E/>", 0},                             // absent
      {u"<E W=\"5\"/>", 0},                     // another attribute
      {u"<E V=\"&#49;&#50;\"/>", 12},          // references are decoded first
      {u"<E V=\"2147483647\"/>", 2147483647},
      {u"<E V=\"2147483648\"/>", 2147483647},  // beyond the range: its limit
      {u"<E V=\"-2147483648\"/>", -2147483647 - 1},
      {u"<E V=\"-99999999999999\"/>", -2147483647 - 1},
      // Characters are narrowed to their low byte: U+0131 becomes '1',
      // the full-width digit U+FF11 becomes 0x11, which is no digit.
      {u"<E V=\"\u01312\"/>", 12},
      {u"<E V=\"\uFF11\"/>", 0},
      // Only the first 20 characters are read.
      {u"<E V=\"00000000000000000012\"/>", 12},    // 20 characters
      {u"<E V=\"000000000000000000012\"/>", 1},    // 21: the last digit is not read
      {u"<E V=\"                    7\"/>", 0},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(ce::ToUtf8(c.tag));
    Doc d(c.tag);
    EXPECT_EQ(AttributeToInt(d.doc, u"V"), c.value);
  }
}

TEST(AttributeToInt, NothingCurrentReadsZero) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetText(u"<E V=\"5\"/>"));
  EXPECT_EQ(AttributeToInt(doc, u"V"), 0);  // the position is still before the root
}

struct HexCase {
  const char16_t* text;
  ce::DWORD value;
};

TEST(ParseHex32, RightAlignedPairsOfLowerCaseDigits) {
  const HexCase cases[] = {
      {u"1A2B", 0x1A2B},
      {u"1a2b", 0x1A2B},
      {u"ABCDEF01", 0xABCDEF01},
      {u"abcdef01", 0xABCDEF01},
      {u"ffffffff", 0xFFFFFFFF},
      {u"4030206", 0x4030206},
      {u"abc", 0xABC},            // odd count: the missing digit in front is 0
      {u"f", 0xF},
      {u"0", 0},
      {u"00000001", 1},
      {u"", 0},
      {u"123456789", 0},          // nine digits
      {u"000000000", 0},
      // Not a hexadecimal digit: the whole value is 0.
      {u"12g4", 0},
      {u" 1", 0},
      {u"0x12", 0},
      {u"-1", 0},
  };
  for (const HexCase& c : cases) {
    SCOPED_TRACE(ce::ToUtf8(c.text));
    EXPECT_EQ(ParseHex32(ce::CString(c.text)), c.value);
  }
}

struct PathCase {
  const char16_t* filePath;
  const char16_t* unitPath;
};

TEST(UnitPathOf, ReplacesEveryExactPrefix) {
  const PathCase cases[] = {
      {u"d:\\ROOT\\FlashDisk\\APP\\x.dll", u"\\FlashDisk\\APP\\x.dll"},
      {u"d:\\ROOT\\DATA\\F_INI\\a.ini", u"\\DATA\\F_INI\\a.ini"},
      {u"\\FlashDisk\\b.txt", u"\\FlashDisk\\b.txt"},
      {u"D:\\ROOT\\FlashDisk\\b.txt", u"D:\\ROOT\\FlashDisk\\b.txt"},  // exact case only
      {u"d:\\root\\FlashDisk\\b.txt", u"d:\\root\\FlashDisk\\b.txt"},
      {u"\\DATA\\d:\\ROOT\\x", u"\\DATA\\\\x"},                        // every occurrence
      {u"d:\\ROOT\\", u"\\"},
      {u"d:\\ROOT", u"d:\\ROOT"},
      {u"", u""},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(ce::ToUtf8(c.filePath));
    EXPECT_EQ(UnitPathOf(ce::CString(c.filePath)).str(), std::u16string(c.unitPath));
  }
}

}  // namespace
