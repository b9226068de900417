// xml_token.h - the markup tokenizer and the small scanners over UTF-16 text.
//
// Sections: cursor and token records, token kinds and flags, tokenizer,
// scanner helpers.
//
// NextToken cuts the document text into one token per call and never stops
// at an error: a malformed construct becomes one TokenError token whose name
// holds the message, and reading goes on after it. The scanners read names
// and compare them in place; the element builder and the navigation share
// them. Offsets and lengths count UTF-16 units from the start of the text.
#pragma once

#include "afx.h"
#include "ce/types.h"

// ---- token kinds ---------------------------------------------------------------------
enum : ce::LONG {
  TokenEndOfText = -2,               // no character left; length 0
  TokenError = -1,                   // malformed or unterminated; name holds the message
  TokenEndTag = 0,                   // </name ...>; the name is in the cursor's start/end
  TokenStartTag = 1,                 // <name ...> or <name .../>
  TokenText = 2,                     // character data
  TokenWhitespace = 4,               // a run of white space only
  TokenCData = 8,                    // <![C...]]>
  TokenProcessingInstruction = 16,   // <?...?>
  TokenComment = 32,                 // <!--...-->
  TokenDeclaration = 64,             // a DOCTYPE, or <!E...>, <!A...>, <!N...>
};

// ---- flags ---------------------------------------------------------------------------
constexpr ce::DWORD CursorQuoted = 0x00008000;       // ScanCursor: the item was a quoted string
constexpr ce::DWORD TokenEmptyElement = 0x00010000;  // Token: a start tag closed by "/>"

// ---- cursor and token records ----------------------------------------------------------

// The scanning position shared by the tokenizer, the element builder and the
// attribute scanners. A new cursor stands before the first character with an
// empty item (start 0, end -1).
struct ScanCursor {
  ce::LONG start;         // first character of the item just read
  ce::LONG end;           // last character of that item (start - 1 when empty)
  ce::LONG next;          // where the next read begins
  const ce::WCHAR* text;  // the document text, NUL-terminated
  ce::DWORD flags;        // CursorQuoted, nothing else
  ce::LONG matchPos;      // attribute finder: where the matching name's read began
  ce::LONG matchSkip;     // attribute finder: white space skipped before that name

  explicit ScanCursor(const ce::WCHAR* docText = nullptr, ce::LONG position = 0)
      : start(0), end(-1), next(position), text(docText), flags(0), matchPos(0), matchSkip(0) {}

  // From `next`: skips white space, then reads a name up to (not including)
  // the first of white space, < > = \ / ? ! (at least one character). Sets
  // start, end and next; false when only the end of the text was left.
  bool ReadName();
  // The characters from start to end; empty when end < start.
  ce::CString TokenText() const;
};

// What NextToken returns.
struct Token {
  ce::LONG kind;     // one of the Token* kinds above
  ce::LONG start;    // offset of the token's first character
  ce::LONG length;   // number of characters in the token
  ce::DWORD flags;   // TokenEmptyElement
  ce::CString name;  // start tag name, PI target or error message; else left as it was

  Token() : kind(TokenEndOfText), start(0), length(0), flags(0) {}
};

// ---- tokenizer -------------------------------------------------------------------------

// Reads the token that begins at cursor.next into `token` and moves the
// cursor past it; returns the token's kind. For an end tag the cursor's
// start/end are set to the end tag's name. At the terminating NUL the result
// is TokenEndOfText and the cursor does not move.
ce::LONG NextToken(ScanCursor& cursor, Token& token);

// ---- scanner helpers -------------------------------------------------------------------

// Moves `position` over space, tab, line feed and carriage return; true when
// it stops on a character other than NUL.
bool SkipWhitespace(const ce::WCHAR* text, ce::LONG& position);

// True when `name` starts with exactly the characters of the cursor's item
// (case-sensitive) and the character after them in `name` is NUL or one of
// space = / [ ]. A NULL name never matches.
bool TokenEquals(const ScanCursor& cursor, const ce::WCHAR* name);
