// Navigation and attribute reading: the position moves, the SeekChild
// special case, the start-tag scanner and reference decoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ce/text.h"
#include "markup/xml_document.h"

using namespace ce;

namespace {

// Turns the library's string into UTF-8, so results can be compared with plain char literals and a
// failed check prints readable text.
std::string U8(const CString& s) { return ToUtf8(s.str()); }

// A snapshot of where the document stands; 0 means there is no such record. The defaulted
// comparison covers all four fields, so a step also fails when it changes a field it should have
// left alone.
struct Position {
  LONG parent, current, child;
  bool element;
  bool operator==(const Position&) const = default;
};

// gtest finds this through the argument's namespace, so it must stay beside Position; without it a
// mismatch is printed as raw bytes.
void PrintTo(const Position& p, std::ostream* os) {
  *os << "{parent " << p.parent << ", current " << p.current << ", child " << p.child
      << (p.element ? ", element}" : ", not element}");
}

// Aggregate initialisation goes by order alone: the three indexes share one type, so swapping two
// of them would still compile.
Position At(const XmlDocument& doc) {
  return {doc.GetParentIndex(), doc.GetCurrentIndex(), doc.GetChildIndex(), doc.IsCurrentElement()};
}

// Records: 1 MANIFEST, 2 TOTAL, 3 RQ, 4 FILE, 5 FILE_PATH, 6 FILE, 7 RQ, 8 FILE.
const char16_t* const kManifest =
    u"<MANIFEST>"
    u"<TOTAL count=\"3\"/>"
    u"<RQ name=\"one\"><FILE n=\"1\"/><FILE_PATH n=\"x\"/><FILE n=\"2\"/></RQ>"
    u"<RQ name=\"two\"><FILE n=\"3\"/></RQ>"
    u"</MANIFEST>";

// The switch in RunSteps has no default. A new move needs a case there, or its result stays false
// and the position does not change.
enum Op { kSibling, kChild, kEnter, kLeave };

// One move with its expected result. The position is checked after failing moves too, which pins
// down what a failed seek leaves behind.
struct Step {
  Op op;
  const char16_t* name;  // for the seeks; nullptr for none
  bool ok;
  Position after;
};

// Plays the steps on one new document, so each step starts where the previous one ended and the
// first starts at {0, 0, 0, false}. The checks do not stop the loop: after one wrong step the
// later ones may fail as a consequence, so look at the first reported step.
void RunSteps(const std::vector<Step>& steps) {
  XmlDocument doc;
  // A failed ASSERT leaves this function but not the test that called it, so a second RunSteps in
  // the same test still runs.
  ASSERT_TRUE(doc.SetText(kManifest));
  int i = 0;
  for (const Step& s : steps) {
    // Numbers start at 0 and restart with each list.
    SCOPED_TRACE("step " + std::to_string(i++));
    bool ok = false;
    switch (s.op) {
      case kSibling: ok = doc.SeekSibling(s.name); break;
      case kChild: ok = doc.SeekChild(s.name); break;
      case kEnter: ok = doc.EnterElement(); break;
      case kLeave: ok = doc.LeaveElement(); break;
    }
    EXPECT_EQ(ok, s.ok);
    EXPECT_EQ(At(doc), s.after);
  }
}

// A child search continues after the current child: RQ gives 3, then 7, then fails with 7 still in
// place.
TEST(Navigation, FreshDocumentMoves) {
  RunSteps({
      {kEnter, nullptr, false, {0, 0, 0, false}},   // nothing current yet
      {kLeave, nullptr, false, {0, 0, 0, false}},   // top level
      // SeekChild with nothing current steps onto the root first.
      {kChild, u"RQ", true, {0, 1, 3, true}},
      {kChild, u"RQ", true, {0, 1, 7, true}},
      {kChild, u"RQ", false, {0, 1, 7, true}},     // no wrap-around
  });
  // The step onto the root stays even when the search fails.
  RunSteps({
      {kChild, u"NONE", false, {0, 1, 0, true}},
      {kChild, u"Total", false, {0, 1, 0, true}},  // case-sensitive
      {kChild, u"TOTAL", true, {0, 1, 2, true}},
  });
}

// Entering shifts the indexes up one level and leaving shifts them back: {1, 7, 8} becomes {7, 8,
// 0}, and leaving restores {1, 7, 8}. A successful sibling seek clears the child, as in {1, 3, 6}
// to {1, 7, 0}.
TEST(Navigation, WalkingTheManifest) {
  RunSteps({
      {kSibling, u"MANIFEST", true, {0, 1, 0, true}},
      {kSibling, nullptr, false, {0, 1, 0, true}},  // the root has no sibling
      {kChild, u"RQ", true, {0, 1, 3, true}},
      {kEnter, nullptr, true, {1, 3, 0, true}},     // RQ is current
      {kChild, u"FILE", true, {1, 3, 4, true}},
      {kChild, u"FILE", true, {1, 3, 6, true}},     // FILE_PATH is not FILE
      {kChild, u"FILE", false, {1, 3, 6, true}},
      {kSibling, u"RQ", true, {1, 7, 0, true}},
      {kChild, nullptr, true, {1, 7, 8, true}},
      {kEnter, nullptr, true, {7, 8, 0, true}},
      {kSibling, nullptr, false, {7, 8, 0, true}},
      {kLeave, nullptr, true, {1, 7, 8, true}},
      {kLeave, nullptr, true, {0, 1, 7, true}},
      {kLeave, nullptr, false, {0, 1, 7, true}},
  });
}

// SeekSibling leaves no child, so entering record 1 gives {1, 0, 0}: inside the root but on no
// record. A second enter fails there, while a sibling seek searches the root's children from the
// first and finds RQ at 3.
TEST(Navigation, EnterAfterSeekSiblingHasNothingCurrent) {
  RunSteps({
      {kSibling, nullptr, true, {0, 1, 0, true}},
      {kEnter, nullptr, true, {1, 0, 0, false}},
      {kEnter, nullptr, false, {1, 0, 0, false}},
      {kSibling, u"RQ", true, {1, 3, 0, true}},
      {kLeave, nullptr, true, {0, 1, 3, true}},
      {kEnter, nullptr, true, {1, 3, 0, true}},
  });
  // RunSteps checks positions only, so the attribute reads need a document of their own.
  XmlDocument doc;
  doc.SetText(kManifest);
  ASSERT_TRUE(doc.SeekSibling(nullptr));
  ASSERT_TRUE(doc.EnterElement());
  EXPECT_EQ(U8(doc.CurrentAttribute(TEXT("count"))), "") << "nothing is current";
  // Record 2 is TOTAL and does have count="3"; an explicit index still gives nothing while the
  // position is on no element.
  EXPECT_EQ(U8(doc.AttributeOf(2, TEXT("count"))), "") << "not on an element";
  ASSERT_TRUE(doc.LeaveElement());
  EXPECT_EQ(doc.GetCurrentIndex(), 1);
}

// An empty name matches like a null one. The first call also steps onto the root, and the loop
// ends because the search does not wrap round. The grandchildren 4, 5, 6 and 8 are left out.
TEST(Navigation, SeekChildWithEmptyNameVisitsEveryChild) {
  XmlDocument doc;
  doc.SetText(kManifest);
  std::vector<LONG> seen;
  while (doc.SeekChild(TEXT(""))) seen.push_back(doc.GetChildIndex());
  EXPECT_EQ(seen, (std::vector<LONG>{2, 3, 7}));
}

// The same text is parsed twice, so the records are identical and the cleared position can only
// come from the parse itself.
TEST(Navigation, EveryParseResetsThePosition) {
  XmlDocument doc;
  doc.SetText(kManifest);
  ASSERT_TRUE(doc.SeekChild(TEXT("RQ")));
  ASSERT_TRUE(doc.EnterElement());
  doc.SetText(kManifest);
  EXPECT_EQ(At(doc), (Position{0, 0, 0, false}));
}

// The arguments are the parent record, the child to search after (0 for the first) and the name.
// With parent 3, child 4 and FILE, the search passes FILE_PATH at 5 and returns 6.
TEST(Navigation, FindNextElement) {
  XmlDocument doc;
  doc.SetText(kManifest);
  EXPECT_EQ(doc.FindNextElement(0, 0, nullptr), 1);
  EXPECT_EQ(doc.FindNextElement(1, 0, TEXT("RQ")), 3);
  EXPECT_EQ(doc.FindNextElement(1, 3, TEXT("RQ")), 7);
  EXPECT_EQ(doc.FindNextElement(1, 7, nullptr), 0);
  EXPECT_EQ(doc.FindNextElement(3, 0, TEXT("FILE_PATH")), 5);
  EXPECT_EQ(doc.FindNextElement(3, 4, TEXT("FILE")), 6);
  // Indexes outside the index find nothing.
  EXPECT_EQ(doc.FindNextElement(99, 0, nullptr), 0);
  EXPECT_EQ(doc.FindNextElement(1, -5, nullptr), 0);
}

// ---- attributes --------------------------------------------------------------------------

TEST(Attributes, ReadingStartTags) {
  // The expected value cannot tell a missing attribute from an empty one: both read as "".
  struct Case {
    const char16_t* tag;
    const char16_t* name;
    const char* value;
  };
  // An unquoted value runs up to whitespace or '>', so c=3/> yields "3/". A name without a value
  // yields the name itself, and a quoted string standing alone is not taken for a name.
  const std::vector<Case> cases = {
      {u"<e a=\"1\" b='2' c=3/>", u"a", "1"},
      {u"<e a=\"1\" b='2' c=3/>", u"b", "2"},
      {u"<e a=\"1\" b='2' c=3/>", u"c", "3/"},
      {u"<e a=\"1\" a=\"2\"/>", u"a", "1"},
      {u"<e flag/>", u"flag", "flag"},
      {u"<e flag other=\"x\"/>", u"flag", "flag"},
      {u"<e flag \"q\"/>", u"flag", "flag"},
      {u"<e e=\"1\"/>", u"e", "1"},        // the element's name is not an attribute
      {u"<e/>", u"e", ""},
      {u"<e a = \"1\">", u"a", "1"},
      {u"<e a=1/ b=\"2\">", u"a", "1/"},
      {u"<e a=1/ b=\"2\">", u"b", "2"},
      {u"<e x=\"a=b\" a=\"2\"/>", u"a", "2"},  // values are passed over
      {u"<e \"a\" a=\"2\"/>", u"a", "2"},
      {u"<e a=\"\"/>", u"a", ""},
      {u"<e a=\"1\"/>", u"A", ""},
      {u"<e ab=\"1\"/>", u"a", ""},
      {u"<e a=\"1\"/>", u"ab", ""},
      {u"<e a=\"1\"/>", u"", ""},
      {u"<e a=\"x > y\"/>", u"a", "x > y"},
      {u"<e a='say \"hi\"'/>", u"a", "say \"hi\""},
      {u"<e a=\"1\">", u"b", ""},
      {u"<e 名=\"值\"/>", u"名", "值"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.tag) + " / " + ToUtf8(c.name));
    XmlDocument doc;
    // The result is not asserted because some tags, such as <e a = "1">, have no end tag; the case
    // only needs the element to be found.
    doc.SetText(c.tag);
    ASSERT_TRUE(doc.SeekSibling(nullptr));
    EXPECT_EQ(U8(doc.CurrentAttribute(c.name)), c.value);
  }
  XmlDocument doc;
  doc.SetText(TEXT("<e a=\"1\"/>"));
  ASSERT_TRUE(doc.SeekSibling(nullptr));
  EXPECT_EQ(U8(doc.CurrentAttribute(nullptr)), "");
}

// Start and end are inclusive offsets of the value and next lies behind its closing quote: v is at
// 9 and the quote at 10, so next is 11. The blanks before the name begin at matchPos 2, and
// skipping matchSkip 2 of them reaches the a at 4.
TEST(Attributes, FindAttributeLeavesTheValueInTheCursor) {
  const char16_t* text = u"<e  a = \"v\" b c='w'/>";
  // Scanning begins at offset 1, behind the '<', so the element's name is the first item met.
  ScanCursor cursor(text, 1);
  ASSERT_TRUE(FindAttribute(cursor, u"a"));
  EXPECT_EQ(cursor.start, 9);
  EXPECT_EQ(cursor.end, 9);
  EXPECT_EQ(cursor.next, 11);
  EXPECT_NE(cursor.flags & CursorQuoted, 0u);
  EXPECT_EQ(cursor.matchPos, 2);
  EXPECT_EQ(cursor.matchSkip, 2);

  // Each search gets a new cursor, since a search moves the one it is given.
  ScanCursor flag(text, 1);
  ASSERT_TRUE(FindAttribute(flag, u"b"));  // no value: the name itself
  EXPECT_EQ(flag.start, 12);
  EXPECT_EQ(flag.end, 12);
  EXPECT_EQ(flag.next, 13);
  EXPECT_EQ(flag.flags & CursorQuoted, 0u);

  ScanCursor none(text, 1);
  EXPECT_FALSE(FindAttribute(none, u"d"));
}

TEST(Attributes, TextEndingInsideATagIsNeverOverrun) {
  // Unterminated tags: the scanner stops at the end of the text.
  const std::vector<std::pair<const char16_t*, const char*>> cases = {
      {u"<e a=\"open", "open"},
      {u"<e a=", "a"},
      {u"<e a", "a"},
      {u"<e b=\"1\" a", "a"},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(ToUtf8(text));
    ScanCursor cursor(text, 1);
    ASSERT_TRUE(FindAttribute(cursor, u"a"));
    EXPECT_EQ(U8(cursor.TokenText()), value);
    // The size is the offset of the terminating NUL, the furthest place the cursor may reach.
    EXPECT_LE(cursor.next, static_cast<LONG>(std::u16string(text).size()));
  }
}

// A reference that yields no character is copied as written. In "&&amp;" the first '&' is copied
// and scanning resumes at the second, which does start a reference. The number 1234567 is
// 0x12D687, whose low 16 bits are 0xD687.
TEST(Attributes, DecodingReferences) {
  const std::vector<std::pair<const char16_t*, const char16_t*>> cases = {
      {u"x &amp; y", u"x & y"},
      {u"&lt;&gt;&apos;&quot;", u"<>'\""},
      {u"&#65;&#x42;", u"AB"},
      {u"&#x4e2d;&#25991;", u"中文"},
      {u"&#0;", u"&#0;"},
      {u"&foo;", u"&foo;"},
      {u"&AMP;", u"&AMP;"},
      {u"&#12345678;", u"&#12345678;"},   // the ';' is out of reach
      {u"&#1234567;", u"\xD687"},         // seven digits: 1234567 & 0xFFFF
      {u"&#65", u"&#65"},
      {u"&#x;", u"&#x;"},
      {u"&#X41;", u"&#X41;"},             // only a lowercase x selects base 16
      {u"&#65x;", u"A"},                  // conversion stops at the first non-digit
      {u"&amp", u"&amp"},
      {u"a&", u"a&"},
      {u"&&amp;", u"&&"},
      {u"&#x10041;", u"A"},               // the low 16 bits
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(ToUtf8(in));
    EXPECT_EQ(DecodeReferences(in, static_cast<LONG>(std::u16string(in).size())).str(),
              std::u16string(out));
  }
  // Only the given characters are looked at: a reference cut by the count is
  // copied as written.
  EXPECT_EQ(DecodeReferences(u"&#65;", 4).str(), u"&#65");
  EXPECT_EQ(DecodeReferences(u"&amp;", 4).str(), u"&amp");
  // A null text gives an empty string even with a count of 3.
  EXPECT_EQ(DecodeReferences(nullptr, 3).str(), u"");
}

// Runs parsing, the attribute scan and decoding together, where the tests above take the scan and
// decoding singly.
TEST(Attributes, ValuesAreDecoded) {
  XmlDocument doc;
  doc.SetText(TEXT("<e path=\"a &lt;b&gt; &#x4e2d;\" next=\"&#65;\"/>"));
  ASSERT_TRUE(doc.SeekSibling(nullptr));
  EXPECT_EQ(doc.CurrentAttribute(TEXT("path")).str(), u"a <b> 中");
  // The value ends at its quote: the reference after it is not taken in.
  EXPECT_EQ(U8(doc.CurrentAttribute(TEXT("next"))), "A");
}

}  // namespace
