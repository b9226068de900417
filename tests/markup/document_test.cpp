// XmlDocument: parse results and messages, the repair of unclosed elements,
// the element index and its blocks, copies, and loading from files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ce/text.h"
#include "markup/scramble.h"
#include "markup/xml_document.h"
#include "unit_fixture.h"

using namespace ce;

namespace {

std::string U8(const CString& s) { return ToUtf8(s.str()); }

const ElementRecord& Rec(const XmlDocument& doc, LONG index) {
  const ElementRecord* r = doc.GetElement(index);
  EXPECT_NE(r, nullptr) << "record " << index;
  static const ElementRecord none{};
  return r ? *r : none;
}

// ---- messages and the yes/no answer ----------------------------------------------------

TEST(Document, NewDocumentIsAnEmptyParse) {
  XmlDocument doc;
  EXPECT_EQ(U8(doc.GetResultMessage()), "Empty document");
  EXPECT_FALSE(doc.StructureOk());
  EXPECT_EQ(doc.GetUsed(), 1);
  EXPECT_EQ(doc.GetCapacity(), 8);
  EXPECT_EQ(doc.GetBlockSlots(), 4);
}

TEST(Document, MessagesOfTheParse) {
  struct Case {
    const char16_t* text;
    const char* message;
    bool ok;
  };
  const std::vector<Case> cases = {
      {u"", "Empty document", false},
      {u"<a/>", "", true},
      {u"<?xml version=\"1.0\"?>\r\n<a x=\"1\"><b/>text</a>\r\n", "", true},
      {u"<?xml?><!-- c -->  <!DOCTYPE d>", "No root element", false},
      {u"   ", "No root element", false},
      {u"<a/><b/>", "Root element has sibling", false},
      {u"<a>", "Element 'a' at offset 0 not ended", false},
      {u"<a x=1/>", "Element 'a' at offset 0 not ended", false},
      {u"<a><b></a>", "End tag 'a' at offset 7 does not match start tag 'b' at offset 3", false},
      {u"<a><b><c></a>", "End tag 'a' at offset 10 does not match start tag 'c' at offset 6", false},
      {u"<a></b></a>", "No start tag for end tag 'b' at offset 3", false},
      {u"<A></a>", "No start tag for end tag 'a' at offset 3", false},
      {u"</a><b/>", "No start tag for end tag 'a' at offset 0", false},
      {u"<a><!-- x</a>", "Comment at offset 3 unterminated", false},
      {u"<a><1></a>", "Incorrect tag name character at offset 3", false},
      {u"<1>", "No root element", false},  // replaces the tokenizer's message
      {u"<1><a/><b/>", "Root element has sibling", false},
      {u"<!DOCTYPE d [<!ELEMENT a ANY>]><a/>", "", true},
      {u"<!-->", "No root element", false},
      {u"<a><![Cxyz]]></a>", "", true},
      {u"<a><x y=\"1\"/><x/></a>trailing text", "", true},
      // The first problem is the one kept.
      {u"<a></b><1></a>", "No start tag for end tag 'b' at offset 3", false},
      {u"<a><1></b></a>", "Incorrect tag name character at offset 3", false},
      // Both end unclosed; b moves up beside a, so the document-level
      // message replaces the builder's.
      {u"<a><b>", "Root element has sibling", false},
      {u"<a><b>x", "Root element has sibling", false},
  };
  XmlDocument doc;
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    EXPECT_EQ(doc.SetText(c.text), c.ok);
    EXPECT_EQ(U8(doc.GetResultMessage()), c.message);
    EXPECT_EQ(doc.StructureOk(), c.ok);
    EXPECT_EQ(Rec(doc, 0).length, CString(c.text).GetLength());
  }
}

TEST(Document, RootWithSiblingIsFullyIndexed) {
  XmlDocument doc;
  doc.SetText(TEXT("<a/><b/>"));
  ASSERT_EQ(doc.GetUsed(), 3);
  EXPECT_EQ(Rec(doc, 0).firstChild, 1);
  EXPECT_EQ(Rec(doc, 1).nextSibling, 2);
  EXPECT_EQ(Rec(doc, 2).prevSibling, 1);
  EXPECT_EQ(Rec(doc, 1).prevSibling, 2) << "the first child holds the last child";
  EXPECT_EQ(Rec(doc, 0).flags & DocumentIllFormed, 0u);
}

// ---- records -----------------------------------------------------------------------------

struct Expect {
  LONG start, length, startTag, endTag, level;
  DWORD bits;  // ElementFirstChild | ElementUnclosed | ElementDamaged
  LONG parent, firstChild, next, prev;
};

void ExpectRecords(const char16_t* text, const std::vector<Expect>& want, DWORD docBits) {
  SCOPED_TRACE(ToUtf8(text));
  XmlDocument doc;
  doc.SetText(text);
  ASSERT_EQ(doc.GetUsed(), static_cast<LONG>(want.size()) + 1);
  const DWORD mask = ElementFirstChild | ElementUnclosed | ElementDamaged;
  EXPECT_EQ(Rec(doc, 0).flags & (mask | DocumentIllFormed), docBits);
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    const ElementRecord& r = Rec(doc, static_cast<LONG>(i + 1));
    const Expect& w = want[i];
    EXPECT_EQ(r.start, w.start);
    EXPECT_EQ(r.length, w.length);
    EXPECT_EQ(StartTagLength(r), w.startTag);
    EXPECT_EQ(EndTagLength(r), w.endTag);
    EXPECT_EQ(ElementLevel(r), w.level);
    EXPECT_EQ(r.flags & mask, w.bits);
    EXPECT_EQ(r.parent, w.parent);
    EXPECT_EQ(r.firstChild, w.firstChild);
    EXPECT_EQ(r.nextSibling, w.next);
    EXPECT_EQ(r.prevSibling, w.prev);
  }
}

constexpr DWORD F = ElementFirstChild, U = ElementUnclosed, D = ElementDamaged,
                I = DocumentIllFormed;

TEST(Document, RecordsOfAWellFormedTree) {
  // <r><a x="1"><b/></a><c></c></r>
  ExpectRecords(u"<r><a x=\"1\"><b/></a><c></c></r>",
                {{0, 31, 3, 4, 0, F, 0, 2, 0, 1},
                 {3, 17, 9, 4, 1, F, 1, 3, 4, 4},
                 {12, 4, 4, 0, 2, F, 2, 0, 0, 3},
                 {20, 7, 3, 4, 1, 0, 1, 0, 0, 2}},
                0);
}

TEST(Document, UnclosedElementsAreRepaired) {
  // b has no end tag: it keeps its start tag's length and a's end tag closes a.
  ExpectRecords(u"<a><b></a>",
                {{0, 10, 3, 4, 0, F, 0, 2, 0, 1}, {3, 3, 3, 0, 1, F | U, 1, 0, 0, 2}}, I);
  // The empty element inside b becomes b's next sibling, a child of a.
  ExpectRecords(u"<a><b><leaf/></a>",
                {{0, 17, 3, 4, 0, F, 0, 2, 0, 1},
                 {3, 3, 3, 0, 1, F | U, 1, 0, 3, 3},
                 {6, 7, 7, 0, 2, F, 1, 0, 0, 2}},
                I);
  // Several children move up in order, after the earlier siblings.
  ExpectRecords(u"<r><p/><a><x/><y></y></r>",
                {{0, 25, 3, 4, 0, F, 0, 2, 0, 1},
                 {3, 4, 4, 0, 1, F, 1, 0, 3, 5},
                 {7, 3, 3, 0, 1, U, 1, 0, 4, 2},
                 {10, 4, 4, 0, 2, F, 1, 0, 5, 3},
                 {14, 7, 3, 4, 2, 0, 1, 0, 0, 4}},
                I);
  // Nothing closes a: at the end of the text a and b are both unclosed, and
  // b's children end up as siblings of b, then b as a sibling of a.
  ExpectRecords(u"<a><b><c/>",
                {{0, 3, 3, 0, 0, F | U, 0, 0, 2, 3},
                 {3, 3, 3, 0, 1, F | U, 0, 0, 3, 1},
                 {6, 4, 4, 0, 2, F, 0, 0, 0, 2}},
                I);
}

TEST(Document, DamageMarksMoveToTheParent) {
  // The error token is met while b is innermost; b is then closed as
  // unclosed, and the mark moves on to a.
  ExpectRecords(u"<a><b><1></a>",
                {{0, 13, 3, 4, 0, F | D, 0, 2, 0, 1}, {3, 3, 3, 0, 1, F | U, 1, 0, 0, 2}}, I);
  // A stray end tag damages the innermost open element, which stays closed.
  ExpectRecords(u"<a><b></x></b></a>",
                {{0, 18, 3, 4, 0, F, 0, 2, 0, 1}, {3, 11, 3, 4, 1, F | D, 1, 0, 0, 2}}, I);
  // At the top level, record 0 takes the mark.
  ExpectRecords(u"</x><a/>", {{4, 4, 4, 0, 0, F, 0, 0, 0, 1}}, I | D);
  // A damaged element left open at the end hands the mark to record 0.
  ExpectRecords(u"<a><1>", {{0, 3, 3, 0, 0, F | U, 0, 0, 0, 1}}, I | D);
}

TEST(Document, EmptyElementRule) {
  struct Case {
    const char16_t* text;
    bool opens;  // the tag opens an element (so the lone tag is unclosed)
  };
  const std::vector<Case> cases = {
      {u"<a/>", false}, {u"<a />", false}, {u"<a x=\"1\"/>", false}, {u"<a x='1'/>", false},
      {u"<a x=1/>", true}, {u"<a/ >", true}, {u"<a>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    XmlDocument doc;
    EXPECT_EQ(doc.SetText(c.text), !c.opens);
    EXPECT_EQ((Rec(doc, 1).flags & ElementUnclosed) != 0, c.opens);
    EXPECT_EQ(Rec(doc, 1).length, CString(c.text).GetLength());
  }
}

TEST(Document, DeepNestingGrowsTheTokenStack) {
  // 200 levels take the stack through 6, 18, 42, 90 and 186 slots.
  std::u16string text;
  for (int i = 0; i < 200; ++i) text += u"<e>";
  for (int i = 0; i < 200; ++i) text += u"</e>";
  XmlDocument doc;
  ASSERT_TRUE(doc.SetText(text.c_str()));
  ASSERT_EQ(doc.GetUsed(), 201);
  EXPECT_EQ(ElementLevel(Rec(doc, 200)), 199);
  EXPECT_EQ(Rec(doc, 200).parent, 199);
  EXPECT_EQ(Rec(doc, 1).length, static_cast<LONG>(text.size()));
  EXPECT_EQ(Rec(doc, 200).length, 7);
}

// ---- the element index's blocks ---------------------------------------------------------

TEST(Document, ReserveElementsAddsAtMostOneBlock) {
  XmlDocument doc;
  doc.SetText(TEXT("<r><a/><b/></r>"));
  ASSERT_EQ(doc.GetCapacity(), 8);
  doc.ReserveElements(100);
  EXPECT_EQ(doc.GetCapacity(), 100);
  EXPECT_EQ(doc.GetBlockSlots(), 4);
  doc.ReserveElements(50);  // already there
  EXPECT_EQ(doc.GetCapacity(), 100);
  doc.ReserveElements(4 * 65536);  // block 3 asked for, block 1 given
  EXPECT_EQ(doc.GetCapacity(), 2 * 65536);
  doc.ReserveElements(4 * 65536);
  EXPECT_EQ(doc.GetCapacity(), 3 * 65536);
  doc.ReserveElements(4 * 65536 + 1);  // block 4 asked for, block 3 given
  EXPECT_EQ(doc.GetCapacity(), 4 * 65536);
  EXPECT_EQ(doc.GetBlockSlots(), 4);
  doc.ReserveElements(4 * 65536 + 1);  // block 4: the table grows to 2 * (4 + 2)
  EXPECT_EQ(doc.GetCapacity(), 4 * 65536 + 1);
  EXPECT_EQ(doc.GetBlockSlots(), 12);
  // The records in use were carried over.
  EXPECT_EQ(Rec(doc, 3).start, 7);
  EXPECT_EQ(Rec(doc, 1).firstChild, 2);
  // A reparse keeps the blocks.
  doc.SetText(TEXT("<x/>"));
  EXPECT_EQ(doc.GetCapacity(), 4 * 65536 + 1);
  EXPECT_TRUE(doc.StructureOk());
}

// A root with `count` children <e n="i"/>, each 12 + digits characters.
std::u16string ManyElements(int count) {
  std::u16string text = u"<r>";
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    text += u"<e n=\"" + std::u16string(n.begin(), n.end()) + u"\"/>";
  }
  text += u"</r>";
  return text;
}

void ExpectManyElements(const XmlDocument& doc, int count) {
  ASSERT_EQ(doc.GetUsed(), count + 2);
  LONG expectedStart = 3;
  LONG prev = 0;
  for (int i = 1; i <= count; ++i) {
    const LONG index = i + 1;
    const ElementRecord& r = Rec(doc, index);
    ASSERT_EQ(r.start, expectedStart) << "element " << index;
    ASSERT_EQ(r.parent, 1);
    ASSERT_EQ(r.nextSibling, i == count ? 0 : index + 1);
    ASSERT_EQ(r.prevSibling, i == 1 ? count + 1 : prev);
    expectedStart += r.length;
    prev = index;
  }
}

TEST(Document, IndexGrowsAcrossTheBlockBoundary) {
  const int count = 70000;  // records 0..70001: three records past block 0... and more
  const std::u16string text = ManyElements(count);
  XmlDocument doc;
  ASSERT_TRUE(doc.SetText(text.c_str()));
  EXPECT_GT(doc.GetCapacity(), 65536);
  ExpectManyElements(doc, count);

  // Navigation walks every child in order and reads the attributes across
  // the boundary.
  LONG seen = 0;
  while (doc.SeekChild(TEXT("e"))) {
    ++seen;
    if (seen == 65534 || seen == 65535 || seen == 70000) {
      ASSERT_TRUE(doc.EnterElement());
      EXPECT_EQ(U8(doc.CurrentAttribute(TEXT("n"))), std::to_string(seen));
      ASSERT_TRUE(doc.LeaveElement());
    }
  }
  EXPECT_EQ(seen, count);
  EXPECT_EQ(doc.GetChildIndex(), count + 1);

  // A copy has exactly the blocks its records need, and the same position.
  XmlDocument copy(doc);
  EXPECT_EQ(copy.GetCapacity(), count + 2);
  EXPECT_EQ(copy.GetBlockSlots(), 2);
  EXPECT_EQ(copy.GetChildIndex(), doc.GetChildIndex());
  EXPECT_EQ(copy.GetCurrentIndex(), doc.GetCurrentIndex());
  ExpectManyElements(copy, count);
  EXPECT_EQ(U8(copy.AttributeOf(65536, TEXT("n"))), "65535");
  EXPECT_EQ(U8(copy.AttributeOf(65537, TEXT("n"))), "65536");
  EXPECT_TRUE(copy.StructureOk());
}

// ---- copies ------------------------------------------------------------------------------

TEST(Document, CopyIsIndependentAndKeepsThePosition) {
  XmlDocument doc;
  doc.SetText(TEXT("<r><a v=\"1\"/><b v=\"2\"/></r>"));
  ASSERT_TRUE(doc.SeekChild(TEXT("b")));
  XmlDocument copy(doc);
  EXPECT_EQ(copy.GetCapacity(), 8);
  EXPECT_EQ(copy.GetBlockSlots(), 1);
  EXPECT_EQ(copy.GetChildIndex(), 3);
  EXPECT_EQ(copy.GetCurrentIndex(), 1);
  EXPECT_EQ(U8(copy.GetResultMessage()), U8(doc.GetResultMessage()));
  ASSERT_TRUE(copy.EnterElement());
  EXPECT_EQ(U8(copy.CurrentAttribute(TEXT("v"))), "2");
  EXPECT_EQ(doc.GetCurrentIndex(), 1) << "the source does not move";

  // Assignment over a bigger document, and a reparse of the source.
  XmlDocument other;
  other.SetText(ManyElements(100).c_str());
  other.CopyFrom(doc);
  EXPECT_EQ(other.GetUsed(), 4);
  EXPECT_EQ(other.GetCapacity(), 8);
  doc.SetText(TEXT("<z/>"));
  EXPECT_EQ(U8(other.GetText()), "<r><a v=\"1\"/><b v=\"2\"/></r>");
  EXPECT_EQ(other.FindNextElement(1, 0, TEXT("b")), 3);
}

// ---- loading -----------------------------------------------------------------------------

class LoadFileTest : public ::testing::Test {
 protected:
  // Writes `bytes` to fs/DATA/<name> and returns the unit path.
  std::u16string Put(const std::string& name, const std::string& bytes) {
    unit_.Write(unit_.Host("DATA/" + name), bytes);
    return u"\\DATA\\" + FromUtf8(name);
  }
  qztest::TempUnit unit_;
};

std::string Gbk(const std::u16string& text) {
  std::string out;
  EXPECT_TRUE(Utf16ToGbk(text, out));
  return out;
}

TEST_F(LoadFileTest, WholeFile) {
  XmlDocument doc;
  EXPECT_TRUE(doc.LoadFile(Put("m.xml", "<a><b/></a>").c_str()));
  EXPECT_EQ(U8(doc.GetResultMessage()), "11 bytes to 11 wide chars");
  EXPECT_EQ(U8(doc.GetText()), "<a><b/></a>");

  EXPECT_FALSE(doc.LoadFile(Put("bad.xml", "<a>").c_str()));
  EXPECT_EQ(U8(doc.GetResultMessage()), "3 bytes to 3 wide chars, Element 'a' at offset 0 not ended");

  EXPECT_FALSE(doc.LoadFile(Put("empty.xml", "").c_str()));
  EXPECT_EQ(U8(doc.GetResultMessage()), "0 bytes to 0 wide chars, Empty document");
}

TEST_F(LoadFileTest, ChineseTextInCodePage936) {
  const std::u16string manifest =
      u"<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
      u"<清单 名称=\"导航 升级\">\r\n  <FILE PATH=\"\\FlashDisk\\地图\\北京.dat\"/>\r\n</清单>\r\n";
  const std::string bytes = Gbk(manifest);
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(Put("cn.xml", bytes).c_str()));
  EXPECT_EQ(doc.GetText().str(), manifest);
  EXPECT_EQ(U8(doc.GetResultMessage()), std::to_string(bytes.size()) + " bytes to " +
                                            std::to_string(manifest.size()) + " wide chars");
  ASSERT_TRUE(doc.SeekChild(TEXT("FILE")));
  EXPECT_EQ(U8(doc.CurrentAttribute(u"名称")), "导航 升级");
  ASSERT_TRUE(doc.EnterElement());
  EXPECT_EQ(U8(doc.CurrentAttribute(TEXT("PATH"))), "\\FlashDisk\\地图\\北京.dat");
}

TEST_F(LoadFileTest, DoubleByteCharactersAcrossReadChunks) {
  // Enough text to take several chunks, with the double-byte characters at
  // every alignment to a chunk end.
  std::u16string manifest = u"<r>";
  for (int i = 0; i < 30000; ++i) manifest += (i % 3 == 0) ? u"<f n=\"中文x\"/>" : u"<f n=\"文\"/>";
  manifest += u"</r>";
  const std::string bytes = Gbk(manifest);
  ASSERT_GT(bytes.size(), 4u * 65536);
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(Put("big.xml", bytes).c_str()));
  EXPECT_TRUE(doc.GetText().str() == manifest);
  EXPECT_EQ(doc.GetUsed(), 30002);
}

TEST_F(LoadFileTest, ScrambledSliceAtAnOffset) {
  const std::u16string manifest = u"<RQ><FILE 名=\"中\"/></RQ>";
  std::string slice = Gbk(manifest);
  for (char& c : slice) c = static_cast<char>(ScrambleByte(static_cast<BYTE>(c)));
  const std::string file = "HEADER!" + slice + "trailing bytes";
  const std::u16string path = Put("QQ", file);

  XmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(path.c_str(), 7, static_cast<LONG>(slice.size())));
  EXPECT_EQ(doc.GetText().str(), manifest);
  EXPECT_EQ(U8(doc.GetResultMessage()), std::to_string(slice.size()) + " bytes to " +
                                            std::to_string(manifest.size()) + " wide chars");

  // Offset 0: the whole file, nothing unscrambled, whatever the size says.
  doc.LoadFile(path.c_str(), 0, 3);
  EXPECT_TRUE(doc.GetText().str().starts_with(u"HEADER!"));

  // A size past the end of the file converts only what is there.
  EXPECT_FALSE(doc.LoadFile(Put("short", "xx" + slice.substr(0, 5)).c_str(), 2, 1000));
  EXPECT_TRUE(doc.GetResultMessage().str().starts_with(u"5 bytes to "));
}

TEST_F(LoadFileTest, TextEndsAtTheFirstNul) {
  XmlDocument doc;
  EXPECT_TRUE(doc.LoadFile(Put("nul.xml", std::string("<a/>\0<b/>", 9)).c_str()));
  EXPECT_EQ(U8(doc.GetText()), "<a/>");
  EXPECT_EQ(U8(doc.GetResultMessage()), "9 bytes to 9 wide chars");
}

TEST_F(LoadFileTest, ReloadsKeepOnlyTheNewTextUpToItsFirstNul) {
  // One document loads these in turn, so a shorter text follows a longer
  // one; the text is filled in place, and nothing of an earlier load may
  // show through. The NULs lie chunks past the start of the file.
  std::u16string body;  // about 200,000 bytes of GBK
  for (int i = 0; i < 8000; ++i) body += (i % 5 == 0) ? u"<f n=\"中文\"/>" : u"<f n=\"ab\"/>";
  const std::u16string whole = u"<r>" + body + u"</r>";
  struct Case {
    const char* name;
    std::string bytes;   // the file
    std::u16string text; // the document's text after the load
  };
  const std::vector<Case> cases = {
      {"a large text", Gbk(whole), whole},
      {"a short text after it", Gbk(u"<s/>"), u"<s/>"},
      {"NUL after an ASCII run in a later chunk", Gbk(u"<r>" + body) + std::string(1, '\0') + Gbk(body),
       u"<r>" + body},
      {"NUL right after a double-byte character in a later chunk",
       Gbk(u"<r>" + body + u"中") + std::string(1, '\0') + Gbk(u"文</r>"), u"<r>" + body + u"中"},
      {"a NUL first", std::string(1, '\0') + Gbk(whole), u""},
      {"the large text again", Gbk(whole), whole},
  };
  XmlDocument doc;
  for (const Case& c : cases) {
    doc.LoadFile(Put("reload.xml", c.bytes).c_str());
    EXPECT_TRUE(doc.GetText().str() == c.text) << c.name << ": " << doc.GetText().GetLength() << " units";
    EXPECT_EQ(wcslen(doc.GetText().GetString()), c.text.size()) << c.name;
    EXPECT_TRUE(doc.GetResultMessage().str().starts_with(FromUtf8(std::to_string(c.bytes.size()) + " bytes to ")))
        << c.name;
  }
}

TEST_F(LoadFileTest, MissingFileLeavesTheDocumentAlone) {
  XmlDocument doc;
  doc.SetText(TEXT("<r><a/></r>"));
  ASSERT_TRUE(doc.SeekChild(TEXT("a")));
  EXPECT_FALSE(doc.LoadFile(TEXT("\\DATA\\missing.xml")));
  EXPECT_FALSE(doc.LoadFile(TEXT("\\NoSuchFolder\\m.xml"), 5, 10));
  EXPECT_EQ(U8(doc.GetText()), "<r><a/></r>");
  EXPECT_EQ(U8(doc.GetResultMessage()), "");
  EXPECT_EQ(doc.GetChildIndex(), 2);
  EXPECT_EQ(doc.GetCurrentIndex(), 1);
  EXPECT_TRUE(doc.StructureOk());
}

}  // namespace
