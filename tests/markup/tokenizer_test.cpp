// Tokenizer and scanner helpers: where every token ends, its kind and flags,
// and the messages of error tokens with their offsets.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ce/text.h"
#include "markup/xml_token.h"

using namespace ce;

namespace {

std::string U8(const CString& s) { return ToUtf8(s.str()); }

// One token as the tests see it: "KIND start+length [flags] name".
struct Seen {
  LONG kind;
  LONG start;
  LONG length;
  bool empty;        // TokenEmptyElement
  std::string name;  // start tag name, PI target or message; "" otherwise
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{kind " << s.kind << ", " << s.start << "+" << s.length << (s.empty ? ", empty" : "")
      << ", \"" << s.name << "\"}";
}

std::vector<Seen> Tokenize(const std::u16string& text) {
  ScanCursor cursor(text.c_str());
  Token token;
  std::vector<Seen> out;
  for (int guard = 0; guard < 100; ++guard) {
    token.name = TEXT("");
    const LONG at = cursor.next;
    const LONG kind = NextToken(cursor, token);
    EXPECT_EQ(kind, token.kind);
    EXPECT_EQ(token.start, at);
    if (kind == TokenEndOfText) {
      EXPECT_EQ(token.length, 0);
      EXPECT_EQ(cursor.next, at) << "the cursor stays at the end";
      break;
    }
    EXPECT_EQ(cursor.next, token.start + token.length);
    out.push_back({kind, token.start, token.length, (token.flags & TokenEmptyElement) != 0,
                   U8(token.name)});
  }
  return out;
}

constexpr LONG S = TokenStartTag, E = TokenEndTag, T = TokenText, W = TokenWhitespace,
               C = TokenComment, D = TokenDeclaration, P = TokenProcessingInstruction,
               X = TokenCData, R = TokenError;

struct Case {
  const char16_t* text;
  std::vector<Seen> tokens;
};

TEST(Tokenizer, WhereTokensEnd) {
  const std::vector<Case> cases = {
      {u"", {}},
      {u"  x > y<a>", {{T, 0, 5, false, ""}, {T, 5, 2, false, ""}, {S, 7, 3, false, "a"}}},
      {u"  <a>", {{W, 0, 2, false, ""}, {S, 2, 3, false, "a"}}},
      {u" \t\r\n", {{W, 0, 4, false, ""}}},
      {u">a>b", {{T, 0, 3, false, ""}, {T, 3, 1, false, ""}}},  // the first '>' begins it
      {u"ab", {{T, 0, 2, false, ""}}},
      // Empty-element tags.
      {u"<a/>", {{S, 0, 4, true, "a"}}},
      {u"<a />", {{S, 0, 5, true, "a"}}},
      {u"<a x=\"1\"/>", {{S, 0, 10, true, "a"}}},
      {u"<a x='1'/>", {{S, 0, 10, true, "a"}}},
      {u"<a x=1/>", {{S, 0, 8, false, "a"}}},
      {u"<a/ >", {{S, 0, 5, false, "a"}}},
      {u"<a//>", {{S, 0, 5, false, "a"}}},
      // Quotes in start tags, not in end tags; a name's quotes are plain.
      {u"<a x=\">\">", {{S, 0, 9, false, "a"}}},
      {u"<a x='\">'>", {{S, 0, 10, false, "a"}}},
      {u"</a x=\">\">", {{E, 0, 8, false, ""}, {T, 8, 2, false, ""}}},
      {u"<a\"b>", {{S, 0, 5, false, "a\"b"}}},
      {u"<a <b>", {{S, 0, 6, false, "a"}}},  // a '<' in a tag is plain
      {u"</ a>", {{E, 0, 5, false, ""}}},
      // Comments, CDATA, PIs: the closer may reuse the opener's characters.
      {u"<!-->", {{C, 0, 5, false, ""}}},
      {u"<!---->", {{C, 0, 7, false, ""}}},
      {u"<!-- a > b -->x", {{C, 0, 14, false, ""}, {T, 14, 1, false, ""}}},
      {u"<![Cxyz]]>", {{X, 0, 10, false, ""}}},
      {u"<![CDATA[a]>b]]>", {{X, 0, 16, false, ""}}},
      {u"<?>", {{P, 0, 3, false, ""}}},
      {u"<?xml version=\"1.0\"?><a/>", {{P, 0, 21, false, "xml"}, {S, 21, 4, true, "a"}}},
      {u"<?x > ?>", {{P, 0, 8, false, "x"}}},
      // Declarations and the DOCTYPE with nested constructs.
      {u"<!ELEMENT a ANY>", {{D, 0, 16, false, ""}}},
      {u"<!ATTLIST a x CDATA \">\">", {{D, 0, 24, false, ""}}},
      {u"<!NOTATION n>", {{D, 0, 13, false, ""}}},
      {u"<!DOCTYPE d [<!ELEMENT a ANY><!-- note -->]>", {{D, 0, 44, false, ""}}},
      {u"<!DOCTYPE d [<!-- > -->]><a/>", {{D, 0, 25, false, ""}, {S, 25, 4, true, "a"}}},
      {u"<!DOCTYPE d [<?p > ?><x y=\">\"></x>]>", {{D, 0, 36, false, ""}}},
      {u"<!DOCTYPE d \">\">", {{D, 0, 14, false, ""}, {T, 14, 2, false, ""}}},  // quotes untracked
      // Errors: the message quotes the offset of the token's '<'.
      {u"<1>", {{R, 0, 3, false, "Incorrect tag name character at offset 0"}}},
      {u"<<a>", {{R, 0, 4, false, "Incorrect tag name character at offset 0"}}},
      {u"x<1 y='>'>z",
       {{T, 0, 1, false, ""}, {R, 1, 9, false, "Incorrect tag name character at offset 1"},
        {T, 10, 1, false, ""}}},
      {u"<1 <a>", {{R, 0, 3, false, "Incorrect tag name character at offset 0"}, {S, 3, 3, false, "a"}}},
      {u"<![X]>", {{R, 0, 6, false, "Incorrect tag at offset 0"}}},
      {u"<!X>", {{R, 0, 4, false, "Incorrect ! tag at offset 0"}}},
      {u"<!-x>", {{R, 0, 5, false, "Incorrect comment tag at offset 0"}}},
      // The end of the text inside a construct.
      {u"<a", {{R, 0, 2, false, "Element tag at offset 0 unterminated"}}},
      {u"x<a y=\">", {{T, 0, 1, false, ""}, {R, 1, 7, false, "Element tag at offset 1 unterminated"}}},
      {u"</a", {{R, 0, 3, false, "Element end tag at offset 0 unterminated"}}},
      {u"<!-- a", {{R, 0, 6, false, "Comment at offset 0 unterminated"}}},
      {u"<![CDATA[", {{R, 0, 9, false, "CDATA Section at offset 0 unterminated"}}},
      {u"<?pi", {{R, 0, 4, false, "Processing instruction at offset 0 unterminated"}}},
      {u"<!DOCTYPE d [", {{R, 0, 13, false, "Doctype at offset 0 unterminated"}}},
      {u"<!ELEMENT a", {{R, 0, 11, false, "Doctype at offset 0 unterminated"}}},
      {u"<", {{R, 0, 1, false, "tag at offset 0 unterminated"}}},
      {u"<!", {{R, 0, 2, false, "tag at offset 0 unterminated"}}},
      {u"<!-", {{R, 0, 3, false, "tag at offset 0 unterminated"}}},
      {u"<![", {{R, 0, 3, false, "tag at offset 0 unterminated"}}},
      {u"<![X", {{R, 0, 4, false, "tag at offset 0 unterminated"}}},  // replaces "Incorrect tag"
      {u"ab<1 '>", {{T, 0, 2, false, ""}, {R, 2, 5, false, "tag at offset 2 unterminated"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    EXPECT_EQ(Tokenize(c.text), c.tokens);
  }
}

// Errors of constructs nested in a DOCTYPE: the DOCTYPE goes on after the
// bad construct's own '>', and only a '<' before that '>' ends the token.
TEST(Tokenizer, DoctypeWithNestedErrors) {
  struct DoctypeCase {
    const char16_t* text;
    LONG kind;
    LONG length;
    const char* name;  // what the token's name holds afterwards
  };
  const std::vector<DoctypeCase> cases = {
      // The message stays in the name, but the token is a declaration.
      {u"<!DOCTYPE d [<1>]>", D, 18, "Incorrect tag name character at offset 0"},
      {u"<!DOCTYPE d [<![CDATA[x]]>]>", D, 28, "Incorrect ! tag at offset 0"},
      {u"<!DOCTYPE d [<!DOCTYPE>]>", D, 25, "Incorrect ! tag at offset 0"},
      {u"<!DOCTYPE d [<!-x>]>", D, 20, "Incorrect comment tag at offset 0"},
      // After an earlier nested construct, the offset is that construct's '>'.
      {u"<!DOCTYPE d [<!ELEMENT a ANY><1>]>", D, 34, "Incorrect tag name character at offset 28"},
      // A '<' before the bad construct's '>' ends the whole token there.
      {u"<!DOCTYPE d [<1 <a>", R, 16, "Incorrect tag name character at offset 0"},
      {u"<!DOCTYPE d [<?p?><1 <a>", R, 21, "Incorrect tag name character at offset 17"},
      // The text ending inside the DOCTYPE or a nested construct.
      {u"<!DOCTYPE d [<!-- x", R, 19, "Doctype at offset 0 unterminated"},
      {u"<!DOCTYPE d [<1", R, 15, "Doctype at offset 0 unterminated"},
  };
  for (const DoctypeCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    ScanCursor cursor(c.text);
    Token token;
    EXPECT_EQ(NextToken(cursor, token), c.kind);
    EXPECT_EQ(token.length, c.length);
    EXPECT_EQ(cursor.next, c.length);
    EXPECT_EQ(U8(token.name), c.name);
  }
}

TEST(Tokenizer, EndTagNameGoesToTheCursor) {
  const std::u16string text = u"<a></abc x><b></ b>";
  ScanCursor cursor(text.c_str());
  Token token;
  token.name = TEXT("kept");
  ASSERT_EQ(NextToken(cursor, token), TokenStartTag);
  ASSERT_EQ(NextToken(cursor, token), TokenEndTag);
  EXPECT_EQ(U8(token.name), "a") << "an end tag leaves the name alone";
  EXPECT_EQ(cursor.start, 5);
  EXPECT_EQ(cursor.end, 7);
  EXPECT_EQ(U8(cursor.TokenText()), "abc");
  ASSERT_EQ(NextToken(cursor, token), TokenStartTag);
  ASSERT_EQ(NextToken(cursor, token), TokenEndTag);
  EXPECT_EQ(cursor.end, cursor.start - 1) << "</ b> has an empty name";
  EXPECT_EQ(U8(cursor.TokenText()), "");
}

TEST(Tokenizer, NonAsciiNamesAndText) {
  // Everything from U+0061 up starts a name, so CJK names are tag names.
  EXPECT_EQ(Tokenize(u"<文件 名=\"值\"/>中文"),
            (std::vector<Seen>{{S, 0, 11, true, "文件"}, {T, 11, 2, false, ""}}));
}

// A text whose terminating NUL is the last unit before an unreadable page:
// the scans may look ahead in blocks, but never past the end of the text.
TEST(Tokenizer, NeverReadsPastTheEndOfTheText) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  char* area = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
  const std::vector<std::u16string> texts = {
      u"<a x=\"1\" y='2'>", u"<a x=\"1\" y='2", u"<a x=\"a long value that spans blocks\"/>",
      u"<!DOCTYPE d [<!ELEMENT a ANY><1 x='>'>", u"some character data without an end",
      u"<!-- a comment that is not closed -", u"<1 'quoted > still'", u"</end tag",
      u"   \r\n\t  ", u"<?pi target ?", u"<![CDATA[ data ]]",
  };
  for (const std::u16string& text : texts) {
    // Every alignment of the text's end within the last 16-byte block.
    for (size_t shift = 0; shift < 8; ++shift) {
      SCOPED_TRACE(ToUtf8(text) + " shift " + std::to_string(shift));
      const size_t units = text.size() + 1 + shift;
      char16_t* place = reinterpret_cast<char16_t*>(area + page) - units;
      std::fill(place, place + shift, u' ');
      std::copy(text.begin(), text.end(), place + shift);
      place[units - 1] = 0;
      ScanCursor cursor(place);
      Token token;
      int count = 0;
      while (NextToken(cursor, token) != TokenEndOfText && count < 50) ++count;
      EXPECT_EQ(cursor.next, static_cast<LONG>(units - 1));
    }
  }
  munmap(area, 2 * page);
}

// ---- scanner helpers ------------------------------------------------------------------

TEST(Scanner, SkipWhitespace) {
  const char16_t* text = u" \t\r\nx  ";
  LONG p = 0;
  EXPECT_TRUE(SkipWhitespace(text, p));
  EXPECT_EQ(p, 4);
  p = 5;
  EXPECT_FALSE(SkipWhitespace(text, p));
  EXPECT_EQ(p, 7);
}

TEST(Scanner, ReadName) {
  struct NameCase {
    const char16_t* text;
    bool ok;
    LONG start, end, next;
  };
  const std::vector<NameCase> cases = {
      {u"  abc def", true, 2, 4, 5},  {u"abc=1", true, 0, 2, 3},   {u"a\\b", true, 0, 0, 1},
      {u"a!b", true, 0, 0, 1},        {u"a?b", true, 0, 0, 1},     {u"=x", true, 0, 0, 1},
      {u" />", true, 1, 1, 2},        {u"a<b", true, 0, 0, 1},     {u"名字>", true, 0, 1, 2},
      {u"   ", false, 3, 2, 3},       {u"", false, 0, -1, 0},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    ScanCursor cursor(c.text);
    EXPECT_EQ(cursor.ReadName(), c.ok);
    EXPECT_EQ(cursor.start, c.start);
    EXPECT_EQ(cursor.end, c.end);
    EXPECT_EQ(cursor.next, c.next);
  }
}

TEST(Scanner, TokenEqualsIsExactAndCaseSensitive) {
  struct EqCase {
    const char16_t* item;  // read with ReadName
    const char16_t* name;
    bool equal;
  };
  const std::vector<EqCase> cases = {
      {u"FILE ", u"FILE", true},
      {u"FILE_PATH ", u"FILE", false},
      {u"FILE ", u"FILE_PATH", false},
      {u"FILE ", u"FIL", false},
      {u"FILE ", u"file", false},
      {u"TOTAL ", u"Total", false},
      {u"a ", u"a b", true},   // the name may go on after a space, = / [ ]
      {u"a ", u"a=1", true},
      {u"a ", u"a/", true},
      {u"a ", u"a[", true},
      {u"a ", u"a]", true},
      {u"a ", u"a.", false},
      {u"a ", nullptr, false},
  };
  for (const EqCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.item));
    ScanCursor cursor(c.item);
    ASSERT_TRUE(cursor.ReadName());
    EXPECT_EQ(TokenEquals(cursor, c.name), c.equal);
  }
}

}  // namespace
